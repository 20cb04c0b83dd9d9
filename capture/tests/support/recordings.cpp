/*
 * Records one sine per source through a mixer and finishes the recording, throwing if the open or
 * the finish fails. At 11 s each source gets 528000 samples, in 1100 chunks of 480.
 */
#include "recordings.hpp"

#include <stdexcept>

#include "recorder.hpp"
#include "signals.hpp"

namespace capture::testing {

FinishSummary record_two_tones(const std::filesystem::path& path, LogSink& log, double seconds) {
  auto mixer = open_or_die(path, log);
  const auto n = static_cast<std::size_t>(seconds * 48000);
  const auto mic = sine(mic_tone_hz, 0.5, n);
  const auto sys = sine(system_tone_hz, 0.5, n);
  feed_alternating(*mixer, mic, sys, 480, 3.0);
  auto summary = finish_recording(*mixer);
  if (!summary) throw std::runtime_error("finish_recording failed: " + summary.error());
  return *summary;
}

}  // namespace capture::testing
