#pragma once
// The recording's mixing state: two tracks on one time line, the Opus encoder and the Ogg Opus file.
// Every function here runs with the mixer's lock held (see SharedMixer); none starts a thread or reads a
// clock: every time arrives as an argument.
#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "capture/capture_error.hpp"
#include "capture/finish_summary.hpp"
#include "capture/log_sink.hpp"
#include "capture/ogg_opus_writer.hpp"
#include "capture/opus_encoder.hpp"
#include "capture/track.hpp"

namespace capture {

enum class Source { Mic, System };  // left, right

// The mix runs 1 s behind the slower source but never more than 3 s behind the faster one.
inline constexpr std::uint64_t mix_lag_samples = 48000;
inline constexpr std::uint64_t max_lag_samples = 144000;
// A chunk placed further than this beyond the recorded end is taken for a bogus device time.
inline constexpr std::uint64_t max_jump_samples = 2880000;  // 60 s

struct Mixer {
  std::optional<double> time_base;  // device time of the first chunk placed (again after a rebase)
  std::optional<double> paused_at;  // seconds since the recording's start; present while paused
  Track mic;
  Track system;
  OggOpusWriter writer;
  std::filesystem::path path;
  OpusEncoderHandle encoder;
  std::uint64_t mixed = 0;  // samples per channel encoded; a multiple of 960
  double time_offset = 0;   // seconds taken off every chunk's time after time_base
  std::uint64_t granule = 0;
  std::uint64_t longest_gap = 0;  // written by the status's end of a stall
  float held_peak = 0;
  std::uint32_t gaps = 0;
  bool rebase = false;
  bool closed = false;

  // Working space, reused so that a push allocates nothing.
  std::array<float, 2 * frame_samples> frame{};
  std::array<unsigned char, max_packet_bytes> packet{};
  LogSink* log = &stderr_log_sink();
  bool logged_mic_jump = false;
  bool logged_system_jump = false;
  bool logged_output_failure = false;
};

// Creates (or truncates) the file, sets up the encoder and writes the two header pages (buffered).
std::expected<std::unique_ptr<Mixer>, CaptureError> open_writer(const std::filesystem::path& path, LogSink& log);

// Places one mono chunk of `source` whose first sample has device time t (seconds), then encodes what the
// lag rule allows. Chunks are ignored while closed or paused, and when their time has no place on the line.
void push_chunk(Mixer& mixer, Source source, double t, std::span<const float> mono);

// Encodes every frame the lag rule allows (with flush: up to the longer track, the last frame padded).
std::expected<void, std::string> mix_and_encode(Mixer& mixer, bool flush);

// Flushes the mix, ends the stream and answers the report's figures. Call after the capture threads stopped.
std::expected<FinishSummary, std::string> finish_recording(Mixer& mixer);

// Pause and resume, with the seconds since the recording's start: the pause leaves no hole in the file.
void mark_pause(Mixer& mixer, double secs_since_start);
void mark_resume(Mixer& mixer, double secs_since_start);

// A capture rebuild: the next chunk re-bases the time line onto the longer track, and both level meters
// start over.
void begin_rebase(Mixer& mixer);

// The track of a source.
Track& track_of(Mixer& mixer, Source source);

}  // namespace capture
