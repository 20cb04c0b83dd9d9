/*
 * Measures incoming samples and places them by absolute index in a track's ring, where slot 0 of
 * the logical order is t.start. track_push updates the totals and the current level window, then
 * place counts any hole, grows the ring and writes. Closed windows feed a histogram of whole
 * decibels, from which track_level derives a floor and a speech-like level. Drops reported through
 * track_drop are set against the next hole, so the same loss isn't counted twice.
 */
#include "capture/track.hpp"

#include <algorithm>
#include <cmath>

#include "capture/saturating.hpp"

namespace capture {
namespace {

// track_push has added at least one sample by now, so the division is never by zero. A chunk is
// not split, so a window may be longer than level_window_samples.
void close_window(Track& t) {
  const double rms = std::sqrt(t.window_sum_squares / static_cast<double>(t.window_samples));
  const float r = static_cast<float>(rms);
  if (r > 0) t.max_rms = std::max(t.max_rms, r);
  // With 480 samples, 48 zeros still pass and 49 don't. This keeps windows padded with exact zeros
  // from pulling the floor down.
  if (t.window_zeros * 10 <= t.window_samples) {  // at most a tenth of the window is exact zeros
    t.min_rms = std::min(t.min_rms, r);
    auto& bucket = t.histogram[level_bucket(rms)];
    bucket = saturating_increment(bucket);
  }
  t.windows = saturating_increment(t.windows);
  t.window_sum_squares = 0;
  t.window_samples = 0;
  t.window_zeros = 0;
}

void place(Track& t, std::uint64_t index, std::span<const float> samples, bool sanitize) {
  std::uint64_t begin = index;
  if (begin < t.start) {
    const std::uint64_t skip = t.start - begin;
    if (skip >= samples.size()) return;  // wholly before the ring: counted above, placed nowhere
    samples = samples.subspan(static_cast<std::size_t>(skip));
    begin = t.start;
  }
  track_count_hole(t, begin > t.end ? begin - t.end : 0);
  const std::uint64_t new_end = saturating_add(begin, samples.size());
  samples = samples.first(static_cast<std::size_t>(new_end - begin));  // what fits below the largest index
  const std::uint64_t needed = new_end - t.start;
  // grow_to fills with zeros, so a hole between t.end and begin reads as silence. It must run
  // before the write, which checks no bounds.
  if (needed > t.ring.size()) t.ring.grow_to(static_cast<std::size_t>(needed));
  const auto pos = static_cast<std::size_t>(begin - t.start);
  if (!sanitize) {
    t.ring.write(pos, samples);
  } else {
    for (std::size_t i = 0; i < samples.size(); ++i) t.ring[pos + i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
  }
  // A late chunk overwrites samples already placed and must not pull the end back.
  t.end = std::max(t.end, new_end);
}

}  // namespace

// Maps an RMS to a whole decibel plus 120: 0.1 is -20 dB and gives bucket 100, and 1.0 or more
// gives 120.
std::size_t level_bucket(double rms) {
  if (rms <= 1e-9) return 0;
  const float b = std::round(20.0f * std::log10(static_cast<float>(rms))) + 120.0f;
  return static_cast<std::size_t>(std::clamp(b, 0.0f, 120.0f));
}

void track_push(Track& t, std::uint64_t index, std::span<const float> samples) {
  if (samples.empty()) return;
  t.chunks = saturating_add(t.chunks, 1);
  double chunk_sum = 0;
  std::uint64_t zeros = 0;
  float peak = t.peak;
  bool non_finite = false;
  for (const float raw : samples) {
    const bool finite = std::isfinite(raw);
    non_finite |= !finite;
    const float x = finite ? raw : 0.0f;
    if (x == 0.0f) ++zeros;
    peak = std::max(peak, std::fabs(x));
    chunk_sum += static_cast<double>(x) * x;
  }
  const bool has_sound = zeros < samples.size();
  t.peak = peak;
  t.window_zeros = saturating_add(t.window_zeros, zeros);
  t.sum_squares += chunk_sum;
  t.window_sum_squares += chunk_sum;
  t.sample_count = saturating_add(t.sample_count, samples.size());
  t.window_samples = saturating_add(t.window_samples, samples.size());
  if (t.window_samples >= level_window_samples) close_window(t);
  // The end of the whole chunk is taken, even if its sound stops earlier. Non-finite samples count
  // as zeros, so they are not sound.
  if (has_sound) t.last_sound_end = std::max(t.last_sound_end, saturating_add(index, samples.size()));
  place(t, index, samples, non_finite);
}

void track_drop(Track& t, std::uint64_t samples) {
  t.lost = saturating_add(t.lost, samples);
  t.dropped_unplaced = saturating_add(t.dropped_unplaced, samples);
}

// If 1000 samples were dropped and the hole is 1200, lost grows by the other 200; if the hole is
// 600, by nothing.
void track_count_hole(Track& t, std::uint64_t samples) {
  const std::uint64_t counted = std::min(samples, t.dropped_unplaced);
  t.lost = saturating_add(t.lost, samples - counted);
  // Dropped audio beyond the hole stays lost: it had no place, and the line went on without it.
  t.dropped_unplaced = 0;
}

TrackLevel track_level(const Track& t) {
  const auto& h = t.histogram;
  std::size_t f = 0;
  while (f < h.size() && h[f] == 0) ++f;
  if (f == h.size()) return {-120.0f, -120.0f, 0};
  const float floor = static_cast<float>(f) - 120.0f;
  // Counted windows lie at least 15 dB above the floor. From bucket 106 that would start at 121,
  // past the top bucket.
  if (f > 105) return {-120.0f, floor, 0};
  std::uint64_t n = 0;
  for (std::size_t b = f + 15; b < h.size(); ++b) n += h[b];
  if (n == 0) return {-120.0f, floor, 0};
  // This finds the 90th percentile: of 20 windows the 19th from the quietest gives the level, and
  // a single window gives its own.
  const std::uint64_t target = std::min(n, n * 9 / 10 + 1);
  std::uint64_t running = 0;
  std::size_t b = f + 15;
  for (; b < h.size(); ++b) {
    running += h[b];
    if (running >= target) break;
  }
  const auto counted = static_cast<std::uint32_t>(std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
  return {static_cast<float>(b) - 120.0f, floor, counted};
}

// Clears only the level figures; the ring, peak, running totals and loss counts stay. Infinity
// lets the first counted window set min_rms.
void reset_level_meter(Track& t) {
  t.window_sum_squares = 0;
  t.window_samples = 0;
  t.window_zeros = 0;
  t.max_rms = 0;
  t.min_rms = std::numeric_limits<float>::infinity();
  t.windows = 0;
  t.histogram.fill(0);
}

}  // namespace capture
