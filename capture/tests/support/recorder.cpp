/*
 * Feeds two signals to a mixer in timed turns, and opens a mixer or throws.
 */
#include "recorder.hpp"

#include <algorithm>
#include <stdexcept>

namespace capture::testing {

void feed_alternating(Mixer& mixer, std::span<const float> mic, std::span<const float> sys, std::size_t chunk,
                      double t0) {
  const std::size_t n = std::max(mic.size(), sys.size());
  // chunk must be above 0, or the loop would not advance. When the shorter signal runs out, the
  // other goes on alone.
  for (std::size_t at = 0; at < n; at += chunk) {
    // The stamp is the time of the chunk's first sample: with t0 = 3.0 and chunks of 480, the
    // second turn has 3.01.
    const double t = t0 + static_cast<double>(at) / 48000.0;
    if (at < mic.size()) push_chunk(mixer, Source::Mic, t, mic.subspan(at, std::min(chunk, mic.size() - at)));
    if (at < sys.size()) push_chunk(mixer, Source::System, t, sys.subspan(at, std::min(chunk, sys.size() - at)));
  }
}

std::unique_ptr<Mixer> open_or_die(const std::filesystem::path& path, LogSink& log) {
  auto mixer = open_writer(path, log);
  if (!mixer) throw std::runtime_error("open_writer failed: " + mixer.error().text());
  return std::move(*mixer);
}

}  // namespace capture::testing
