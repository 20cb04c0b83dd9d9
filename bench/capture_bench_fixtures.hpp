#pragma once
// Deterministic PCM for the capture benchmark, stored as 16-bit values so that opusenc (which reads raw
// s16le) and our pipeline (fed value / 32768) encode exactly the same audio.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace capture::bench {

struct Fixture {
  std::string name;
  std::vector<float> left;   // microphone
  std::vector<float> right;  // system sound
  std::size_t frames() const { return left.size(); }
  double seconds() const { return static_cast<double>(left.size()) / 48000.0; }
};

// A speech-like signal: a harmonic complex with a pitch glide under a syllable-rate envelope with pauses,
// plus noise 40 dB down; the two channels differ (other voice, other noise).
Fixture speech_like(double seconds);

// White noise at -12 dBFS RMS, independent on each channel: the encoder's heaviest case.
Fixture white_noise(double seconds);

// Writes the fixture as raw interleaved s16le for opusenc.
void write_s16le(const Fixture& f, const std::filesystem::path& path, std::size_t max_frames = SIZE_MAX);

}  // namespace capture::bench
