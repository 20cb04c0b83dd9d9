#pragma once
// One capture source on the recording's time line: the samples the mixer has not encoded yet, and the
// arrival, loss and level figures that the status, the watchdog and the report read. Touched only under
// the mixer's lock.
#include <array>
#include <cstdint>
#include <limits>
#include <span>

#include "capture/sample_ring.hpp"

namespace capture {

inline constexpr std::uint64_t sample_rate = 48000;
inline constexpr std::uint64_t level_window_samples = 48000;  // one second
inline constexpr std::size_t histogram_buckets = 121;        // bucket b stands for b - 120 dB

struct Track {
  SampleRing ring;               // element 0 is absolute sample `start`
  std::uint64_t start = 0;       // advanced only by the mixer
  std::uint64_t end = 0;         // one past the highest sample ever written; never lowered
  std::uint64_t lost = 0;        // samples that never arrived, or arrived and were dropped
  // Samples of chunks dropped since the last one placed. They are in `lost` already, and they are the
  // audio of the hole the next placed chunk (or the finish) leaves after `end`: that much of the hole is
  // not counted again.
  std::uint64_t dropped_unplaced = 0;
  std::uint64_t chunks = 0;
  double sum_squares = 0;        // over the whole recording
  std::uint64_t sample_count = 0;
  std::uint64_t last_sound_end = 0;
  double window_sum_squares = 0;  // the open one-second window
  std::uint64_t window_samples = 0;
  std::uint64_t window_zeros = 0;
  float peak = 0;
  float max_rms = 0;
  float min_rms = std::numeric_limits<float>::infinity();
  std::uint32_t windows = 0;
  std::array<std::uint32_t, histogram_buckets> histogram{};
};

// Writes one mono chunk whose first sample belongs at absolute `index` and updates every figure. A sample
// that is not finite counts, and is stored, as 0.0.
void track_push(Track& track, std::uint64_t index, std::span<const float> samples);

// A chunk of `samples` that the time line refused: counted as lost, and nothing else moves. `end` in
// particular stays, because the status takes a growing `end` for a live source, and a source whose every
// chunk is dropped records nothing.
void track_drop(Track& track, std::uint64_t samples);

// Counts a hole of `samples` after `end` as lost, less the dropped audio that stood for it.
void track_count_hole(Track& track, std::uint64_t samples);

struct TrackLevel {
  float level;            // dB, near the 90th percentile of the windows 15 dB above the quietest
  float floor;            // dB, the quietest counted window
  std::uint32_t counted;  // windows behind `level`
};
TrackLevel track_level(const Track& track);

// The rebuild's reset: the level meter starts over, the time line and the recording's figures stay.
void reset_level_meter(Track& track);

// The level bucket of one window RMS (0 … 120).
std::size_t level_bucket(double rms);

}  // namespace capture
