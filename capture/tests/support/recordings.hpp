#pragma once
// The recordings several tests look at, made the same way each time.
#include <filesystem>

#include "capture/finish_summary.hpp"
#include "capture/log_sink.hpp"

namespace capture::testing {

inline constexpr double mic_tone_hz = 440;
inline constexpr double system_tone_hz = 1250;

// About 11 s: a 440 Hz tone on the microphone and a 1250 Hz tone on the system sound, 10 ms chunks in
// turn, finished. Three audio pages (two full ones).
FinishSummary record_two_tones(const std::filesystem::path& path, LogSink& log, double seconds = 11.0);

}  // namespace capture::testing
