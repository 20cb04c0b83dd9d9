#pragma once
// A look at a shared mixer's time line from a test, under its lock, and a fresh mixer over a real file.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>

#include "capture/shared_mixer.hpp"
#include "recorder.hpp"

namespace capture::fake::testing {

struct TrackFigures {
  std::uint64_t end = 0;
  std::uint64_t chunks = 0;
  std::uint64_t lost = 0;
};

struct TimeLine {
  TrackFigures mic;
  TrackFigures system;
  std::optional<double> time_base;
  double time_offset = 0;
};

inline TimeLine time_line(SharedMixer& mixer) {
  const auto figures = [](const Track& t) { return TrackFigures{t.end, t.chunks, t.lost}; };
  auto line = mixer.with_lock([&](Mixer& m) { return TimeLine{figures(m.mic), figures(m.system), m.time_base, m.time_offset}; });
  EXPECT_TRUE(line) << "the mixer broke";
  return line.value_or(TimeLine{});
}

inline std::shared_ptr<SharedMixer> shared_mixer(const std::filesystem::path& path, LogSink& log) {
  return std::make_shared<SharedMixer>(capture::testing::open_or_die(path, log));
}

}  // namespace capture::fake::testing
