// The reads of one stream, scripted as the servers hand them out: one-frame reads, holes, stereo devices,
// the rest at the stop, the re-anchor after an overflow, and a steady state that allocates nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "capture/pulse/stream_reader.hpp"
#include "counting_allocator.hpp"
#include "scripted.hpp"

namespace capture::pulse {
namespace {

using testing::HandClock;
using testing::KeptChunks;
using testing::ScriptedPeeks;

struct Rig {
  explicit Rig(std::size_t channels, bool average = false)
      : reader(peeks, sink, clock, clock.start, [&] {
          ReaderSetup s;
          s.channels = channels;
          s.average = average;
          return s;
        }()) {}
  HandClock clock;
  ScriptedPeeks peeks;
  KeptChunks sink;
  StreamReader reader;
};

TEST(PulseStreamReader, OneFrameReadsGoOnInChunksOf480WithExactTimes) {
  Rig rig(1);
  rig.clock.set_seconds(1.0);
  std::vector<float> frames(1200);
  for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<float>(i) / 2048.0f;
  for (const float& f : frames) rig.peeks.queue(&f, sizeof(float));  // PulseAudio's 4-byte reads
  ASSERT_TRUE(rig.reader.read_available());

  ASSERT_EQ(rig.sink.chunks.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_EQ(rig.sink.chunks[c].position, 48000u + 480u * c);
    ASSERT_EQ(rig.sink.chunks[c].size, 480u);
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(rig.sink.of(c)[i], frames[c * 480 + i]);
  }
  EXPECT_EQ(rig.peeks.drops, 1200u);
  rig.reader.flush();  // the stop hands on the rest
  ASSERT_EQ(rig.sink.chunks.size(), 3u);
  EXPECT_EQ(rig.sink.chunks[2].position, 48960u);
  EXPECT_EQ(rig.sink.chunks[2].size, 240u);
  EXPECT_EQ(rig.sink.of(2)[239], frames[1199]);
}

struct JoinCase {
  const char* name;
  double since_start, latency;
  std::uint64_t handed_on, position;
};

// A stream that joins a line already handed on up to some point: an overstated latency must not put its
// first data before that point, where all of it would be dropped; an estimate beyond it stands.
TEST(PulseStreamReader, AJoiningStreamStartsNoEarlierThanWhereTheLineGoesOn) {
  const JoinCase cases[] = {
      {"late estimate moves up to the line's end", 1.0, 0.5, 38400, 38400},
      {"estimate beyond the line's end stands", 1.0, 0.01, 38400, 47520},
      {"nothing handed on yet", 1.0, 0.5, 0, 24000},
  };
  for (const auto& c : cases) {
    Rig rig(1);
    rig.sink.handed_on = c.handed_on;
    rig.clock.set_seconds(c.since_start);
    rig.peeks.latency = c.latency;
    std::vector<float> frames(960, 0.25f);
    rig.peeks.queue(frames.data(), 480 * sizeof(float));
    rig.peeks.queue(frames.data() + 480, 480 * sizeof(float));
    ASSERT_TRUE(rig.reader.read_available()) << c.name;
    ASSERT_EQ(rig.sink.chunks.size(), 2u) << c.name;
    EXPECT_EQ(rig.sink.chunks[0].position, c.position) << c.name;
    EXPECT_EQ(rig.sink.chunks[1].position, c.position + 480) << c.name;  // counted on from there
  }
}

TEST(PulseStreamReader, AHoleIsSilenceInItsPlaceAndIsDropped) {
  Rig rig(2);
  rig.clock.set_seconds(0.5);
  rig.peeks.latency = 0.25;  // the first frame was captured at 0.25 s
  const std::vector<float> before(2 * 100, 0.25f);
  const std::vector<float> after(2 * 300, 0.125f);
  rig.peeks.queue(before.data(), before.size() * sizeof(float));
  rig.peeks.queue(nullptr, 200 * 2 * sizeof(float));
  rig.peeks.queue(after.data(), after.size() * sizeof(float));
  ASSERT_TRUE(rig.reader.read_available());

  EXPECT_EQ(rig.peeks.drops, 3u);
  ASSERT_EQ(rig.sink.chunks.size(), 1u);
  EXPECT_EQ(rig.sink.chunks[0].position, 12000u);
  ASSERT_EQ(rig.sink.chunks[0].size, 600u);
  const auto mono = rig.sink.of(0);
  for (std::size_t i = 0; i < 600; ++i) {
    const float expected = i < 100 ? 0.5f : i < 300 ? 0.0f : 0.25f;  // summed: a microphone
    ASSERT_EQ(mono[i], expected) << i;
  }
}

struct MixCase {
  std::string name;
  bool average;
  float left, right, expected;
};

class PulseStreamReaderMix : public ::testing::TestWithParam<MixCase> {};

TEST_P(PulseStreamReaderMix, MixesAStereoDeviceDown) {
  const MixCase& c = GetParam();
  Rig rig(2, c.average);
  std::vector<float> stereo;
  for (int i = 0; i < 480; ++i) {
    stereo.push_back(c.left);
    stereo.push_back(c.right);
  }
  rig.peeks.queue(stereo.data(), stereo.size() * sizeof(float));
  ASSERT_TRUE(rig.reader.read_available());
  ASSERT_EQ(rig.sink.chunks.size(), 1u);
  for (const float v : rig.sink.of(0)) ASSERT_NEAR(v, c.expected, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Pulse, PulseStreamReaderMix,
                         ::testing::Values(MixCase{"microphone_sums", false, 0.6f, 0.6f, 1.2f},
                                           MixCase{"system_averages", true, 0.6f, 0.2f, 0.4f}),
                         [](const auto& info) { return info.param.name; });

TEST(PulseStreamReader, AfterAnOverflowTheNextDataMovesForwardAndTheGatheredRestGoesFirst) {
  Rig rig(1);
  const std::vector<float> a(300, 0.5f);
  rig.peeks.queue(a.data(), a.size() * sizeof(float));
  ASSERT_TRUE(rig.reader.read_available());
  EXPECT_TRUE(rig.sink.chunks.empty());

  rig.reader.overflowed();
  rig.clock.set_seconds(2.0);
  rig.peeks.queue(a.data(), a.size() * sizeof(float));
  rig.peeks.queue(a.data(), a.size() * sizeof(float));
  ASSERT_TRUE(rig.reader.read_available());
  ASSERT_EQ(rig.sink.chunks.size(), 2u);
  EXPECT_EQ(rig.sink.chunks[0].position, 0u);
  EXPECT_EQ(rig.sink.chunks[0].size, 300u);
  EXPECT_EQ(rig.sink.chunks[1].position, 96000u);
  EXPECT_EQ(rig.sink.chunks[1].size, 600u);
}

TEST(PulseStreamReader, AFailedPeekStopsTheReadAndSaysSo) {
  Rig rig(1);
  const std::vector<float> a(480, 0.5f);
  rig.peeks.queue(a.data(), a.size() * sizeof(float));
  rig.peeks.fail_peeks = true;
  EXPECT_FALSE(rig.reader.read_available());
  EXPECT_EQ(rig.peeks.drops, 0u);
}

TEST(PulseStreamReader, SteadyReadsAllocateNothingAfterWarmUp) {
  Rig rig(2, true);
  // The sizes PulseAudio hands out at 10 ms fragments, from one frame to about 7.7 KB.
  const std::size_t sizes[] = {1, 7, 480, 240, 963, 1, 481, 120};
  std::vector<float> stereo(2 * 963, 0.25f);
  auto script_round = [&] {
    rig.peeks.clear();
    for (const std::size_t frames : sizes) rig.peeks.queue(stereo.data(), frames * 2 * sizeof(float));
    rig.peeks.queue(nullptr, 64 * 2 * sizeof(float));
  };
  for (int warm = 0; warm < 3; ++warm) {
    script_round();
    ASSERT_TRUE(rig.reader.read_available());
  }
  const std::size_t chunks_before = rig.sink.chunks.size();
  std::uint64_t allocations = 0;
  for (int round = 0; round < 200; ++round) {
    script_round();  // the script's own vector keeps its capacity
    testing::AllocationCount counted;
    ASSERT_TRUE(rig.reader.read_available());
    allocations += counted.so_far();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_GT(rig.sink.chunks.size(), chunks_before + 200);  // and the reads did go on
}

}  // namespace
}  // namespace capture::pulse
