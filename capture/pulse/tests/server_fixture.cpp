/*
 * Picks the kind of sound server from the environment and gives each test its own, after first
 * skipping tests meant for the other kind and checking that the needed programs exist.
 */
#include "server_fixture.hpp"

#include <cstdlib>
#include <string_view>

namespace capture::pulse::testing {

ServerKind server_under_test() {
  const char* name = std::getenv("ULVO_SOUND_SERVER");
  return name != nullptr && std::string_view(name) == "pipewire" ? ServerKind::PipeWire : ServerKind::PulseAudio;
}

bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

void ServerTest::SetUp() {
  // Skipping or failing returns from here with server still null, and gtest then leaves out the
  // test body.
  if (auto only = only_on(); only && *only != kind) {
    GTEST_SKIP() << "runs on " << server_name(*only) << " only";
  }
  if (auto missing = missing_program(kind)) {
    if (in_ci()) FAIL() << *missing << " is not installed";
    GTEST_SKIP() << *missing << " is not installed";
  }
  auto started = SoundServer::start(kind, layout());
  ASSERT_TRUE(started) << started.error();
  server = std::move(*started);
}

}  // namespace capture::pulse::testing
