#pragma once
// What every server test starts from: a fresh private sound server of the kind this run tests, named by
// ULVO_SOUND_SERVER ("pulseaudio", the default, or "pipewire"). A program that is missing fails the test when
// CI=true, and skips it otherwise.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "sound_server.hpp"

namespace capture::pulse::testing {

ServerKind server_under_test();
bool in_ci();

// Polls `done` every `step` until it answers true or `limit` has passed; its last answer.
template <class F>
bool eventually(F&& done, std::chrono::milliseconds limit, std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { server.reset(); }
  // The devices this fixture's server gets; a test fixture may ask for another layout.
  virtual ServerLayout layout() const { return {}; }
  // A test that makes sense on one server only answers it here.
  virtual std::optional<ServerKind> only_on() const { return std::nullopt; }

  ServerKind kind = server_under_test();
  std::unique_ptr<SoundServer> server;
};

}  // namespace capture::pulse::testing
