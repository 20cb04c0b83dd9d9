#pragma once
// A mixer over a fresh file in its own temporary directory, with the log lines kept.
#include <gtest/gtest.h>

#include <memory>

#include "capture/mixer.hpp"
#include "memory_log_sink.hpp"
#include "recorder.hpp"
#include "temp_dir.hpp"

namespace capture::testing {

class MixerFixture : public ::testing::Test {
 protected:
  void SetUp() override { mixer = open_or_die(file(), log); }
  std::filesystem::path file() const { return dir / "rec.ogg"; }

  TempDir dir;
  MemoryLogSink log;
  std::unique_ptr<Mixer> mixer;
};

}  // namespace capture::testing
