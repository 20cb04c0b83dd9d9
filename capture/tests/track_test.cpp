// Tracks: placement on the time line, loss, the one-second level windows, and the level read from them.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "capture/track.hpp"
#include "signals.hpp"

namespace capture {
namespace {

using testing::sine;

// Element 0 is the oldest sample in the ring, which is the line's start and not always index 0:
// with start at 10000, element 0 is sample 10000.
std::vector<float> ring_samples(const Track& t) {
  std::vector<float> out(t.ring.size());
  t.ring.copy_out(0, out.size(), out.data(), 1);
  return out;
}

// Pushes `count` chunks of `length` samples of `value`, back to back from `first`.
void push_run(Track& t, std::uint64_t first, std::size_t count, std::size_t length, float value) {
  const std::vector<float> chunk(length, value);
  // Chunk i begins where chunk i - 1 ended, so the run itself makes no hole and no overlap.
  for (std::size_t i = 0; i < count; ++i) track_push(t, first + i * length, chunk);
}

TEST(Track, Placement) {
  {  // a hole between two chunks is lost and reads 0.0
    Track t;
    track_push(t, 0, std::vector<float>(480, 0.5f));
    track_push(t, 960, std::vector<float>(480, 0.25f));
    // The line ended at 480 and the next chunk begins at 960, so 480 samples are lost and the end
    // moves to 960 + 480 = 1440.
    EXPECT_EQ(t.lost, 480u);
    EXPECT_EQ(t.end, 1440u);
    const auto ring = ring_samples(t);
    ASSERT_EQ(ring.size(), 1440u);
    for (std::size_t i = 480; i < 960; ++i) ASSERT_EQ(ring[i], 0.0f) << i;
    EXPECT_EQ(ring[479], 0.5f);
    EXPECT_EQ(ring[960], 0.25f);
  }
  {  // a chunk wholly before start counts in the figures, not on the line
    Track t;
    t.start = 10000;
    // start and end are moved together to give an empty line that begins at 10000; with end left
    // at 0 the two would contradict each other.
    t.end = 10000;
    track_push(t, 9000, std::vector<float>(1000, 0.5f));
    EXPECT_EQ(t.chunks, 1u);
    EXPECT_EQ(t.sample_count, 1000u);
    // 1000 samples of 0.5² sum to 250.
    EXPECT_DOUBLE_EQ(t.sum_squares, 250.0);
    EXPECT_EQ(t.window_samples, 1000u);
    EXPECT_EQ(t.peak, 0.5f);
    EXPECT_EQ(t.last_sound_end, 10000u);  // the untrimmed index + length
    EXPECT_EQ(t.ring.size(), 0u);
    EXPECT_EQ(t.end, 10000u);
    EXPECT_EQ(t.lost, 0u);
  }
  {  // a chunk straddling start is written from start on; its head is not lost
    Track t;
    t.start = 10000;
    t.end = 10000;
    std::vector<float> chunk(1000);
    // A ramp makes every sample different, so a cut that is off by one shows in the comparisons
    // below.
    for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i) / 1000;
    track_push(t, 9500, chunk);
    EXPECT_EQ(t.lost, 0u);
    EXPECT_EQ(t.end, 10500u);
    const auto ring = ring_samples(t);
    // The chunk covers 9500 to 10499; the 500 samples before 10000 are cut, yet sample_count below
    // still takes all 1000.
    ASSERT_EQ(ring.size(), 500u);
    EXPECT_EQ(ring[0], chunk[500]);
    EXPECT_EQ(ring[499], chunk[999]);
    EXPECT_EQ(t.sample_count, 1000u);
  }
  {  // an overlap overwrites, never sums; end only rises
    Track t;
    track_push(t, 0, std::vector<float>(960, 0.5f));
    // Covers 480 to 719, so the checks look at both sides of each edge. A sum would read 0.75
    // there.
    track_push(t, 480, std::vector<float>(240, 0.25f));
    EXPECT_EQ(t.end, 960u);
    const auto ring = ring_samples(t);
    EXPECT_EQ(ring[479], 0.5f);
    EXPECT_EQ(ring[480], 0.25f);
    EXPECT_EQ(ring[719], 0.25f);
    EXPECT_EQ(ring[720], 0.5f);
    EXPECT_EQ(t.lost, 0u);
  }
  {  // an empty chunk changes nothing
    Track t;
    // The index lies past the end, so an empty chunk that was not ignored could move end away from
    // 0.
    track_push(t, 100, {});
    EXPECT_EQ(t.chunks, 0u);
    EXPECT_EQ(t.end, 0u);
  }
}

// A window closes on the chunk that brings it to 48000 samples or more, and chunks are not split:
// 108 x 441 = 47628 stays open, and the 109th closes it at 48069 with nothing carried over. Each
// closed window raises windows, but one with too many zeros stays out of the histogram and
// min_rms.
TEST(Track, Windows) {
  struct Case {
    const char* name;
    std::size_t chunks, length;
    std::size_t zero_samples;  // zeros at the start of the window
    float value;
    std::uint32_t windows;
    // Samples in the window still open after the last chunk; 0 once a window has just closed.
    std::uint64_t left_in_window;
    // Whether the closed window reaches the histogram and min_rms.
    bool counted;
  };
  // The limit lies between the two zero cases: 4800 of 48000 is 10 % and is counted, 5280 is 11 %
  // and is not.
  const Case cases[] = {
      {"100 x 480 closes at exactly 48000", 100, 480, 0, 0.1f, 1, 0, true},
      {"99 x 480 stays open", 99, 480, 0, 0.1f, 0, 47520, false},
      {"441-sample chunks close at 48069", 109, 441, 0, 0.1f, 1, 0, true},
      {"108 x 441 stays open", 108, 441, 0, 0.1f, 0, 47628, false},
      {"10 % zeros is counted", 100, 480, 4800, 0.1f, 1, 0, true},
      {"11 % zeros is not", 100, 480, 5280, 0.1f, 1, 0, false},
      {"pure silence raises only windows", 100, 480, 48000, 0.0f, 1, 0, false},
  };
  for (const auto& c : cases) {
    Track t;
    std::vector<float> all(c.chunks * c.length, c.value);
    for (std::size_t i = 0; i < c.zero_samples && i < all.size(); ++i) all[i] = 0.0f;
    for (std::size_t i = 0; i < c.chunks; ++i) {
      track_push(t, i * c.length, std::span<const float>(all).subspan(i * c.length, c.length));
    }
    EXPECT_EQ(t.windows, c.windows) << c.name;
    EXPECT_EQ(t.window_samples, c.left_in_window) << c.name;
    std::uint64_t histogram_total = 0;
    for (const auto b : t.histogram) histogram_total += b;
    // No case is long enough for a second window, so the total over all buckets is 0 or 1.
    EXPECT_EQ(histogram_total, c.counted ? 1u : 0u) << c.name;
    if (c.counted) {
      // A constant 0.1 has an RMS of 0.1, and with 10 % zeros about 0.095. The bound also fails if
      // min_rms was never lowered from infinity.
      EXPECT_LT(t.min_rms, 0.11f) << c.name;
    } else {
      EXPECT_EQ(t.min_rms, std::numeric_limits<float>::infinity()) << c.name;
    }
    if (c.windows == 1 && c.value > 0) {
      EXPECT_GT(t.max_rms, 0.0f) << c.name;  // moves even when the window is not counted
    } else {
      EXPECT_EQ(t.max_rms, 0.0f) << c.name;
    }
    if (c.windows == 1) {
      EXPECT_EQ(t.window_zeros, 0u) << c.name;
    }
  }
}

// Bucket b stands for b - 120 dB, with the level rounded to a whole dB and held to 0…120. A
// full-scale sine has an RMS of √0.5, which is -3.01 dB, rounds to -3 and lands in 117.
TEST(Track, Buckets) {
  const struct {
    const char* name;
    double rms;
    std::size_t bucket;
  } cases[] = {
      {"full-scale sine", std::sqrt(0.5), 117},
      {"0 dB", 1.0, 120},
      {"above full scale clamps", 4.0, 120},
      {"-60 dB", 1e-3, 60},
      {"-60.6 dB rounds to -61", std::pow(10.0, -60.6 / 20), 59},
      {"-59.4 dB rounds to -59", std::pow(10.0, -59.4 / 20), 61},
      {"1e-9 is the floor", 1e-9, 0},
      {"1e-10", 1e-10, 0},
      {"-125 dB clamps", std::pow(10.0, -125.0 / 20), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(level_bucket(c.rms), c.bucket) << c.name;

  Track t;  // a real full-scale sine through track_push
  // 1000 Hz over 48000 samples makes whole periods, so the RMS is that of an ideal sine, and the
  // 100 chunks close exactly one window.
  const auto s = sine(1000, 1.0, 48000);
  for (std::size_t i = 0; i < 100; ++i) track_push(t, i * 480, std::span<const float>(s).subspan(i * 480, 480));
  EXPECT_EQ(t.histogram[117], 1u);
  Track quiet;
  // The samples are tiny but not zero, so the window is counted; its -200 dB is held to bucket 0.
  push_run(quiet, 0, 100, 480, 1e-10f);
  EXPECT_EQ(quiet.histogram[0], 1u);
}

// Each counter starts at its maximum or just below, and one more window must leave it there. A
// wrap to a small number would make a long recording look short.
TEST(Track, CountersSaturate) {
  Track t;
  t.windows = std::numeric_limits<std::uint32_t>::max();
  t.histogram[60] = std::numeric_limits<std::uint32_t>::max();
  t.chunks = std::numeric_limits<std::uint64_t>::max();
  t.sample_count = std::numeric_limits<std::uint64_t>::max() - 10;
  // 48000 samples of 0.001 are one window at -60 dB, so it is bucket 60 that gets the increment;
  // sample_count has room for only 10 of them.
  push_run(t, 0, 100, 480, 1e-3f);
  EXPECT_EQ(t.windows, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(t.histogram[60], std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(t.chunks, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(t.sample_count, std::numeric_limits<std::uint64_t>::max());
}

// One NaN or infinity added to a running sum would spoil it for good. The bad samples come first
// here, so the figures must still be right for the 0.5 after them: 0.5² = 0.25.
TEST(Track, NonFiniteSamplesCountAsZeros) {
  Track t;
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> chunk = {std::nanf(""), inf, -inf, 0.5f};
  track_push(t, 0, chunk);
  EXPECT_EQ(t.window_zeros, 3u);
  EXPECT_EQ(t.peak, 0.5f);
  EXPECT_DOUBLE_EQ(t.sum_squares, 0.25);
  // The ring holds the replaced values too, so what is read from it later is finite.
  EXPECT_EQ(ring_samples(t), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f}));
}

// The status tells a silent source by last_sound_end: only a chunk with a non-zero sample moves it, and
// it never goes back.
TEST(Track, LastSoundEndFollowsChunksWithSound) {
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<float> one_quiet_sample(480, 0.0f);
  // A single non-zero sample makes the whole chunk count as sound, and the expected end is the
  // chunk's: 2000 + 480 = 2480.
  one_quiet_sample.back() = 1e-3f;
  const struct {
    const char* name;
    std::uint64_t index;
    std::vector<float> samples;
    std::uint64_t last_sound_end;
  } steps[] = {
      {"sound", 0, std::vector<float>(480, 0.5f), 480},
      {"digital silence", 480, std::vector<float>(480, 0.0f), 480},
      {"only non-finite samples", 960, {std::nanf(""), inf, -inf, -0.0f}, 480},
      {"one quiet sample", 2000, one_quiet_sample, 2480},
      {"sound further back", 100, std::vector<float>(480, 0.5f), 2480},
  };
  // One track goes through all the steps, so their order matters. The last chunk ends at 580,
  // behind the 2480 already reached, and must not pull it back.
  Track t;
  for (const auto& s : steps) {
    track_push(t, s.index, s.samples);
    EXPECT_EQ(t.last_sound_end, s.last_sound_end) << s.name;
  }
}

// In these cases the floor is the lowest filled bucket, and the level comes from windows at least
// 15 buckets above it. With 1 window in bucket 20, 9 in 40 and 1 in 70, the floor is -100, ten
// windows lie at 35 or above, and the level is the tenth of them, -50. When none lies that high,
// the level is -120.
TEST(Track, LevelFromTheHistogram) {
  const struct {
    const char* name;
    std::vector<std::pair<std::size_t, std::uint32_t>> buckets;
    float level, floor;
    // The windows the level was taken from, not all those in the histogram. From bucket 106 the
    // limit would be 121, past the last bucket, so none can count.
    std::uint32_t counted;
  } cases[] = {
      {"empty", {}, -120, -120, 0},
      {"one window in bucket 60", {{60, 1}}, -120, -60, 0},
      {"20 x 60 and 10 x 90", {{60, 20}, {90, 10}}, -30, -60, 10},
      {"lowest bucket 106", {{106, 5}, {120, 5}}, -120, -14, 0},
      {"lowest bucket 105 still counts", {{105, 1}, {120, 3}}, 0, -15, 3},
      {"the 90th percentile", {{20, 1}, {40, 9}, {70, 1}}, -50, -100, 10},
      {"floor + 15 exactly", {{30, 1}, {45, 4}}, -75, -90, 4},
  };
  for (const auto& c : cases) {
    Track t;
    for (const auto& [b, n] : c.buckets) t.histogram[b] = n;
    const TrackLevel l = track_level(t);
    // Levels are whole dB values, which a float holds exactly, so plain equality will do.
    EXPECT_EQ(l.level, c.level) << c.name;
    EXPECT_EQ(l.floor, c.floor) << c.name;
    EXPECT_EQ(l.counted, c.counted) << c.name;
  }
}

TEST(Track, RebuildResetKeepsTheTimeLineAndTheRecordingFigures) {
  Track t;
  // 150 x 480 = 72000 samples close one window and leave 24000 in the next, so the reset has both
  // finished and unfinished figures to clear.
  push_run(t, 0, 150, 480, 0.25f);
  // The jump from 72000 to 100000 makes lost non-zero, and the louder chunk sets the peak, so a
  // reset that cleared either would be noticed.
  track_push(t, 100000, std::vector<float>(480, 0.5f));
  // Holds just the figures that must survive the reset; its other fields keep their defaults and
  // are not compared.
  const Track before = [&] {
    Track copy;
    copy.start = t.start;
    copy.end = t.end;
    copy.lost = t.lost;
    copy.chunks = t.chunks;
    copy.sum_squares = t.sum_squares;
    copy.sample_count = t.sample_count;
    copy.last_sound_end = t.last_sound_end;
    copy.peak = t.peak;
    return copy;
  }();
  const auto ring = ring_samples(t);
  // Without these two the checks for zero below would also pass on a meter that had never run.
  ASSERT_GT(t.windows, 0u);
  ASSERT_GT(t.window_samples, 0u);
  reset_level_meter(t);
  EXPECT_EQ(t.window_sum_squares, 0.0);
  EXPECT_EQ(t.window_samples, 0u);
  EXPECT_EQ(t.window_zeros, 0u);
  EXPECT_EQ(t.max_rms, 0.0f);
  EXPECT_EQ(t.min_rms, std::numeric_limits<float>::infinity());
  EXPECT_EQ(t.windows, 0u);
  for (const auto b : t.histogram) EXPECT_EQ(b, 0u);
  EXPECT_EQ(ring_samples(t), ring);
  EXPECT_EQ(t.start, before.start);
  EXPECT_EQ(t.end, before.end);
  EXPECT_EQ(t.lost, before.lost);
  EXPECT_EQ(t.chunks, before.chunks);
  EXPECT_EQ(t.sum_squares, before.sum_squares);
  EXPECT_EQ(t.sample_count, before.sample_count);
  EXPECT_EQ(t.last_sound_end, before.last_sound_end);
  EXPECT_EQ(t.peak, before.peak);
}

}  // namespace
}  // namespace capture
