// One application's streams summed on one time line: each stream is read the way the follower reads it
// (scripted reads through a StreamReader with the follower's anchor rules) while a hand-moved run clock
// drives the 10 ms timer. The streams' samples carry their true capture time, so a sample that lands in
// the wrong place shows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture/pulse/process_mix.hpp"
#include "scripted.hpp"

namespace capture::pulse {
namespace {

using testing::HandClock;
using testing::ScriptedPeeks;

constexpr std::uint64_t step_frames = 480;  // the timer's 10 ms

// The sound of stream `which` captured at frame p of the run clock.
float signal(int which, std::uint64_t p) {
  return which == 0 ? 0.001f * static_cast<float>(p % 500) : 0.0005f * static_cast<float>(p % 700);
}

// The line as handed on, frame by frame from 0.
class Line final : public ChunkSink {
 public:
  void chunk(std::uint64_t position, std::span<const float> mono) override {
    if (position != samples.size()) gaps_in_order = true;
    samples.resize(position);
    samples.insert(samples.end(), mono.begin(), mono.end());
  }
  std::vector<float> samples;
  bool gaps_in_order = false;
};

// A played stream: while it plays, its device hands over what it captured in each step, in one read,
// `latency` after capture; `ppm` makes its clock run fast or slow against the run clock.
struct Spec {
  int which = 0;
  std::uint64_t from = 0, until = 0;                               // run-clock frames while it plays
  std::optional<std::pair<std::uint64_t, std::uint64_t>> corked;  // no data in [first, second)
  double latency = 0.0;
  double ppm = 0;
  bool constant = false;  // 0.5 throughout instead of the signal
};

// One stream as the follower reads it: scripted reads through a StreamReader into the mix.
struct Player final : ChunkSink {
  Player(Spec s, ProcessMix& m, HandClock& c) : spec(s), mix(m), clock(c) {}

  Spec spec;
  ProcessMix& mix;
  HandClock& clock;
  ScriptedPeeks peeks;
  std::unique_ptr<StreamReader> reader;
  std::vector<float> read;
  double device_frames = 0;  // captured so far, in the device's own frames
  std::uint64_t handed = 0;

  void chunk(std::uint64_t position, std::span<const float> mono) override {
    mix.add(static_cast<ProcessMix::StreamId>(spec.which), position, mono,
            Anchor::estimate(std::chrono::duration<double>(clock.offset).count(), 0.0));
  }

  bool plays_at(std::uint64_t now) const {
    if (now < spec.from || now >= spec.until) return false;
    return !(spec.corked && now >= spec.corked->first && now < spec.corked->second);
  }

  // Called with the run clock at the end of a step; hands over what was captured during it.
  void step(std::uint64_t now) {
    if (now < spec.from) return;
    if (!reader) {
      ReaderSetup setup;
      setup.average = true;
      setup.rules = follower_anchor_rules;
      reader = std::make_unique<StreamReader>(peeks, *this, clock, clock.start, setup);
      mix.attach(static_cast<ProcessMix::StreamId>(spec.which));
    }
    if (now < step_frames || !plays_at(now - step_frames)) return;
    device_frames += static_cast<double>(step_frames) * (1.0 + spec.ppm * 1e-6);
    const auto whole = static_cast<std::uint64_t>(device_frames);
    const std::size_t n = static_cast<std::size_t>(whole - handed);
    read.resize(n);
    // Captured up to now on the run clock and read `latency` later: the server's latency counts the
    // read's own frames too, as they have waited in its buffer.
    const std::uint64_t captured_at = now - n;
    for (std::size_t i = 0; i < n; ++i) read[i] = spec.constant ? 0.5f : signal(spec.which, captured_at + i);
    handed = whole;
    peeks.clear();
    peeks.latency = spec.latency + static_cast<double>(n) / sample_rate;
    peeks.queue(read.data(), n * sizeof(float));
    clock.set_frames(now + static_cast<std::uint64_t>(std::llround(spec.latency * sample_rate)));
    reader->read_available();
    clock.set_frames(now);
  }
};

struct MixCase {
  std::string name;
  std::vector<Spec> players;
  double seconds;
  bool alive = true;
  // Expected value of the line at frame p.
  std::function<float(std::uint64_t)> expected;
  std::uint64_t check_from, check_until;  // frames
};

Spec playing(int which, double from_s, double until_s) {
  Spec p;
  p.which = which;
  p.from = static_cast<std::uint64_t>(from_s * sample_rate);
  p.until = static_cast<std::uint64_t>(until_s * sample_rate);
  return p;
}

// Runs the players against the timer; answers the mix for its counters.
std::unique_ptr<ProcessMix> run(const std::vector<Spec>& specs, double seconds, bool alive, Line& line,
                                HandClock& clock) {
  auto mix = std::make_unique<ProcessMix>();
  std::vector<std::unique_ptr<Player>> players;
  for (const Spec& s : specs) players.push_back(std::make_unique<Player>(s, *mix, clock));
  const auto steps = static_cast<std::uint64_t>(seconds * 100);
  for (std::uint64_t s = 1; s <= steps; ++s) {
    const std::uint64_t now = s * step_frames;
    clock.set_frames(now);
    for (auto& p : players) p->step(now);
    mix->emit(now, alive, line);
  }
  return mix;
}

class PulseProcessMixTable : public ::testing::TestWithParam<MixCase> {};

TEST_P(PulseProcessMixTable, LandsEverySampleInItsPlace) {
  MixCase c = GetParam();
  HandClock clock;
  Line line;
  auto mix = run(c.players, c.seconds, c.alive, line, clock);
  EXPECT_FALSE(line.gaps_in_order);
  ASSERT_GE(line.samples.size(), c.check_until);
  for (std::uint64_t p = c.check_from; p < c.check_until; ++p) {
    ASSERT_NEAR(line.samples[p], c.expected(p), 1e-5) << "frame " << p << " (" << p / 48000.0 << " s)";
  }
  EXPECT_EQ(mix->dropped(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Pulse, PulseProcessMixTable,
    ::testing::Values(
        MixCase{"two_streams_sum_sample_aligned",
                {playing(0, 0.5, 9), playing(1, 0.5, 9)},
                3.0,
                true,
                [](std::uint64_t p) { return p < 24000 ? 0.0f : signal(0, p) + signal(1, p); },
                0,
                2 * 48000},
        MixCase{"a_stream_that_attaches_later_joins_at_its_clock_position",
                {playing(0, 0.5, 9), playing(1, 1.5, 9)},
                3.0,
                true,
                [](std::uint64_t p) {
                  return (p < 24000 ? 0.0f : signal(0, p)) + (p < 72000 ? 0.0f : signal(1, p));
                },
                0,
                2 * 48000},
        MixCase{"a_corked_stream_resumes_in_its_place_with_silence_between",
                {[] {
                  Spec p = playing(0, 0.5, 9);
                  p.corked = std::make_pair<std::uint64_t, std::uint64_t>(72000, 168000);  // 1.5 s to 3.5 s
                  return p;
                }()},
                5.0,
                true,
                [](std::uint64_t p) { return p < 24000 || (p >= 72000 && p < 168000) ? 0.0f : signal(0, p); },
                0,
                4 * 48000},
        MixCase{"no_stream_while_the_process_lives_is_silence",
                {},
                2.0,
                true,
                [](std::uint64_t) { return 0.0f; },
                0,
                // the clock's position less the 50 ms margin, in whole chunks
                2 * 48000 - 2400}),
    [](const auto& info) { return info.param.name; });

TEST(PulseProcessMix, SilenceKeepsTheClocksPaceAndStopsWhenTheProcessHasGone) {
  struct Case {
    bool alive;
    std::uint64_t emitted;
  };
  for (const Case c : {Case{true, 2 * 48000 - 2400}, Case{false, 0}}) {
    HandClock clock;
    Line line;
    std::vector<Spec> none;
    auto mix = run(none, 2.0, c.alive, line, clock);
    EXPECT_EQ(mix->emitted(), c.emitted) << "alive " << c.alive;
  }
}

TEST(PulseProcessMix, LateDataIsDroppedAndCounted) {
  ProcessMix mix;
  Line line;
  mix.attach(7);
  mix.emit(48000, true, line);  // silence up to 0.95 s
  const std::uint64_t emitted = mix.emitted();
  ASSERT_EQ(emitted, 45600u);
  std::vector<float> chunk(480, 0.5f);
  mix.add(7, emitted - 300, chunk, 48000);  // 300 frames are behind the line
  EXPECT_EQ(mix.dropped(), 300u);
  mix.detach(7);
  mix.flush(line);
  ASSERT_EQ(line.samples.size(), emitted + 480);
  for (std::uint64_t p = emitted; p < emitted + 180; ++p) EXPECT_EQ(line.samples[p], 0.5f);
  for (std::uint64_t p = emitted + 180; p < emitted + 480; ++p) EXPECT_EQ(line.samples[p], 0.0f);
}

// An hour of one stream whose device clock runs 100 ppm off the run clock, both ways: the line keeps to
// the clock and loses nothing continuously.
TEST(PulseProcessMix, AnHourOfDriftingDeviceClockStaysOnTheRunClock) {
  for (const double ppm : {100.0, -100.0}) {
    SCOPED_TRACE(ppm > 0 ? "device fast" : "device slow");
    HandClock clock;
    Spec spec = playing(0, 0.2, 4000);
    spec.constant = true;
    spec.latency = 0.01;
    spec.ppm = ppm;
    auto mix = std::make_unique<ProcessMix>();
    Player player(spec, *mix, clock);
    struct Counting final : ChunkSink {
      std::uint64_t end = 0, zeros = 0, chunks = 0;
      void chunk(std::uint64_t position, std::span<const float> mono) override {
        end = position + mono.size();
        ++chunks;
        if (position >= 48000) {  // after the start
          for (const float v : mono) zeros += v == 0.0f;
        }
      }
    } line;
    std::uint64_t worst_lag = 0, worst_lead = 0;
    std::uint64_t dropped_after_first_minute = 0, dropped_at_one_minute = 0;
    const std::uint64_t steps = 3600 * 100;
    for (std::uint64_t s = 1; s <= steps; ++s) {
      const std::uint64_t now = s * step_frames;
      clock.set_frames(now);
      player.step(now);
      mix->emit(now, true, line);
      if (s == 6000) dropped_at_one_minute = mix->dropped();
      if (s > 6000) dropped_after_first_minute = mix->dropped() - dropped_at_one_minute;
      if (s > 100) {
        const std::uint64_t clock_line = now - ProcessMix::margin_frames;
        if (line.end < clock_line) worst_lag = std::max(worst_lag, clock_line - line.end);
        if (line.end > clock_line) worst_lead = std::max(worst_lead, line.end - clock_line);
      }
    }
    EXPECT_EQ(dropped_after_first_minute, 0u);
    EXPECT_LE(worst_lag, 4800u) << "behind the clock by " << worst_lag / 48.0 << " ms";
    EXPECT_LE(worst_lead, 4800u) << "ahead of the clock by " << worst_lead / 48.0 << " ms";
    // A slow device leaves room the line fills with silence: at most its drift, 100 ppm of an hour.
    EXPECT_LE(line.zeros, 17280u + 960u);
    EXPECT_GE(line.chunks, steps - 100);
  }
}

}  // namespace
}  // namespace capture::pulse
