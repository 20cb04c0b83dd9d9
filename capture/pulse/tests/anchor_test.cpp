// Where reads land on the run's time line: the first anchor from the clock and the latency, the frame
// count after it, and the forward-only moves after an overflow, a pause in the data and a drifting clock.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "capture/pulse/anchor.hpp"

namespace capture::pulse {
namespace {

struct Step {
  std::size_t frames;
  std::optional<ClockReading> clock;  // absent: the anchor was not asked to read the clock
  bool overflow_before = false;
  Placement expected;
};

struct AnchorCase {
  std::string name;
  AnchorRules rules;
  std::vector<Step> steps;
};

class AnchorTable : public ::testing::TestWithParam<AnchorCase> {};

TEST_P(AnchorTable, PlacesEachRead) {
  const AnchorCase& c = GetParam();
  Anchor anchor(c.rules);
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Step& s = c.steps[i];
    if (s.overflow_before) anchor.overflowed();
    const Placement got = anchor.place(s.frames, s.clock);
    EXPECT_EQ(got.position, s.expected.position) << "read " << i;
    EXPECT_EQ(got.skip, s.expected.skip) << "read " << i;
  }
}

ClockReading at(std::uint64_t estimate, std::uint64_t now) { return {estimate, now}; }

INSTANTIATE_TEST_SUITE_P(
    Pulse, AnchorTable,
    ::testing::Values(
        AnchorCase{"first_data_at_its_clock_position",
                   {},
                   {{480, at(Anchor::estimate(0.8, 0.03), 38400), false, {36960, 0}}}},
        AnchorCase{"frames_count_from_the_anchor_holes_included",
                   {},
                   // The second read is a hole of 100 frames: it moves the line like data does.
                   {{480, at(1000, 1000), false, {1000, 0}},
                    {100, std::nullopt, false, {1480, 0}},
                    {7, std::nullopt, false, {1580, 0}},
                    {1, std::nullopt, false, {1587, 0}}}},
        AnchorCase{"a_later_clock_does_not_move_a_plain_stream",
                   {},
                   {{480, at(1000, 1000), false, {1000, 0}}, {480, at(90000, 90000), false, {1480, 0}}}},
        AnchorCase{"after_an_overflow_an_estimate_below_the_count_keeps_the_count",
                   {},
                   {{480, at(1000, 1000), false, {1000, 0}}, {480, at(1200, 1200), true, {1480, 0}}}},
        AnchorCase{"after_an_overflow_an_estimate_above_the_count_moves_it_forward",
                   {},
                   {{480, at(1000, 1000), false, {1000, 0}},
                    {480, at(50000, 50000), true, {50000, 0}},
                    {480, at(50000, 50000), false, {50480, 0}}}},
        AnchorCase{"data_resuming_after_a_pause_moves_forward",
                   {.resume_gap = 4800},
                   {{480, at(0, 0), false, {0, 0}}, {480, at(480, 480), false, {480, 0}},
                    // 2 s without data: placed at the clock again.
                    {480, at(96960, 96960), false, {96960, 0}}}},
        AnchorCase{"a_short_pause_in_the_data_does_not_move_it",
                   {.resume_gap = 4800},
                   {{480, at(0, 0), false, {0, 0}}, {480, at(4800, 4800), false, {480, 0}}}},
        AnchorCase{"a_stream_that_falls_behind_the_band_moves_forward_to_its_edge",
                   {.drift_band = 960},
                   {{480, at(0, 0), false, {0, 0}},
                    {480, at(1440, 1440), false, {480, 0}},   // 960 behind: within the band
                    {480, at(1962, 1962), false, {1002, 0}}}},  // 1002 behind: moved to 960
        AnchorCase{"a_stream_that_runs_ahead_of_the_band_is_trimmed",
                   {.drift_band = 960},
                   {{480, at(2000, 2000), false, {2000, 0}},
                    {480, at(1520, 1520), false, {2480, 0}},   // 960 ahead: kept
                    {480, at(1995, 1995), false, {2960, 5}},   // 965 ahead: 5 frames trimmed
                    {480, at(2470, 2470), false, {3435, 5}}}}),
    [](const ::testing::TestParamInfo<AnchorCase>& info) { return info.param.name; });

struct EstimateCase {
  double since_start;
  double latency;
  std::uint64_t frames;
};

TEST(PulseAnchor, EstimateRoundsAndFloorsAtZero) {
  const EstimateCase cases[] = {
      {0.8, 0.03, 36960}, {0.01, 0.05, 0}, {0.0, 0.0, 0}, {1.0, 0.0, 48000}, {1.0 + 0.6 / 48000, 0.0, 48001},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Anchor::estimate(c.since_start, c.latency), c.frames) << c.since_start << " - " << c.latency;
  }
}

struct AgeCase {
  const char* name;
  double reported, queued, device, age;
};

// The first data after an idle sink: the server's counter ran on while nothing came, the queue says better.
TEST(PulseAnchor, FirstFrameAgeIsBoundedByWhatTheStreamHolds) {
  const AgeCase cases[] = {
      {"counter ran on through an idle block", 1.7, 0.01, 0.002, 0.012},
      {"counter agrees with the queue", 0.012, 0.01, 0.005, 0.012},
      {"a slow reader's long queue counts", 0.9, 0.8, 0.0, 0.8},
      {"no device delay known", 0.5, 0.02, 0.0, 0.02},
      {"nothing reported", 0.0, 0.02, 0.01, 0.0},
      {"negative parts count as none", 0.3, -0.1, -0.2, 0.0},
      {"not a number", std::nan(""), 0.01, 0.0, 0.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(Anchor::first_frame_age(c.reported, c.queued, c.device), c.age) << c.name;
  }
}

TEST(PulseAnchor, AsksForTheClockOnlyWhenItWillUseIt) {
  Anchor plain;
  EXPECT_TRUE(plain.wants_clock());
  plain.place(480, ClockReading{0, 0});
  EXPECT_FALSE(plain.wants_clock());
  plain.overflowed();
  EXPECT_TRUE(plain.wants_clock());
  plain.place(480, ClockReading{0, 0});
  EXPECT_FALSE(plain.wants_clock());

  Anchor following({.resume_gap = 4800});
  following.place(480, ClockReading{0, 0});
  EXPECT_TRUE(following.wants_clock());
}

}  // namespace
}  // namespace capture::pulse
