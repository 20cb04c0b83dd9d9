/*
 * Measures tones and clicks in one channel of samples. Times in seconds become frame indexes
 * through frame_at, which clamps them, so stretches beyond the file shrink instead of reading
 * outside it. Tone levels come from Goertzel powers in dB, over a whole stretch or in 10 ms
 * windows; peaks and onsets look at single samples.
 */
#include "server_signal.hpp"

#include <algorithm>
#include <cmath>

#include "goertzel.hpp"

namespace capture::pulse::testing {
namespace {

constexpr std::size_t window = 480;  // 10 ms

// The tiny addend keeps silence finite: a power of 0 reads -300 dB, and the difference of two
// silences is 0 rather than NaN.
double power_db(double power) { return 10 * std::log10(power + 1e-30); }

}  // namespace

std::size_t frame_at(std::span<const float> x, double seconds) {
  // A negative time must not reach the cast to an unsigned index.
  if (seconds <= 0) return 0;
  return std::min(x.size(), static_cast<std::size_t>(std::llround(seconds * file_rate)));
}

double seconds_of(std::span<const float> x) { return static_cast<double>(x.size()) / file_rate; }

double tone_db(std::span<const float> x, double from, double to, double hz) {
  const std::size_t a = frame_at(x, from), b = frame_at(x, to);
  if (b <= a) return power_db(0);
  return power_db(capture::testing::goertzel_power(x, a, 1, b - a, hz));
}

// An empty stretch gives 0 dB, as both tones read -300, so a test that asks for a positive margin
// fails on it.
double db_over(std::span<const float> x, double from, double to, double hz, double other) {
  return tone_db(x, from, to, hz) - tone_db(x, from, to, other);
}

std::optional<Extent> tone_extent(std::span<const float> x, double hz, std::span<const double> others, double min_db,
                                  double margin_db) {
  std::optional<Extent> extent;
  // The windows do not overlap, and a rest shorter than 480 frames at the end is not looked at.
  for (std::size_t at = 0; at + window <= x.size(); at += window) {
    const double p = power_db(capture::testing::goertzel_power(x, at, 1, window, hz));
    // At the default of -40 dB a sine needs an amplitude of about 0.02, since 20·log10(0.02/2) =
    // -40.
    if (p < min_db) continue;
    bool above = true;
    for (double o : others) {
      above = above && p > margin_db + power_db(capture::testing::goertzel_power(x, at, 1, window, o));
    }
    if (!above) continue;
    const double begin = static_cast<double>(at) / file_rate, end = static_cast<double>(at + window) / file_rate;
    // The begin is set once and the end moves with each later match, so gaps between matches lie
    // inside the extent.
    if (!extent) extent = Extent{begin, end};
    extent->end = end;
  }
  return extent;
}

float peak(std::span<const float> x, double from, double to) {
  float m = 0;
  for (std::size_t i = frame_at(x, from); i < frame_at(x, to); ++i) m = std::max(m, std::abs(x[i]));
  return m;
}

std::vector<double> onsets(std::span<const float> x, float level, double quiet) {
  std::vector<double> found;
  // With quiet = 0.1 this is 4800 frames, so the few low samples around a wave's zero crossing
  // start no new onset.
  const auto quiet_frames = static_cast<std::size_t>(quiet * file_rate);
  std::size_t below = quiet_frames;  // the file's start counts as quiet
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (std::abs(x[i]) <= level) {
      ++below;
      continue;
    }
    if (below >= quiet_frames) found.push_back(static_cast<double>(i) / file_rate);
    below = 0;
  }
  return found;
}

}  // namespace capture::pulse::testing
