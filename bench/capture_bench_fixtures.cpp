/*
 * Synthesizes the benchmark's two-channel audio and writes it out as raw PCM. Fixed generator
 * seeds make repeated runs of the same build give the same samples, and both fixtures pass through
 * quantize, so the float samples sit exactly on the 16-bit grid and write_s16le loses nothing when
 * it converts them back.
 */
#include "capture_bench_fixtures.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <numbers>
#include <random>

namespace capture::bench {
namespace {

constexpr double rate = 48000;

// Rounds to the nearest 1/32768 and clamps to the signed 16-bit range: 1.0 would scale to 32768,
// so it becomes 32767/32768.
float quantize(double x) {
  const double s = std::clamp(std::round(x * 32768.0), -32768.0, 32767.0);
  return static_cast<float>(s / 32768.0);
}

// One voice: f0 glides around `base` Hz; syllables of about 0.2 s, with a pause of 0.6 s after every
// eight syllables. Harmonics fall off as 1/k; they are made by the Chebyshev recurrence, one sin/cos
// pair per sample.
void voice(std::vector<float>& out, double base, double glide_hz, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<double> noise(0.0, 0.01);  // -40 dBFS
  double phase = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double f0 = base * (1.0 + 0.25 * std::sin(2 * std::numbers::pi * glide_hz * t));
    phase += 2 * std::numbers::pi * f0 / rate;
    // One subtraction suffices: at these pitches a sample advances the phase by a small fraction
    // of a turn. Wrapping keeps the phase small over long runs.
    if (phase > 2 * std::numbers::pi) phase -= 2 * std::numbers::pi;
    // The cycle is 1.6 s of syllables plus 0.6 s of pause, 2.2 s in all. At t = 2.3 s the cycle
    // stands at 0.1 s, half way through a syllable, where the squared sine peaks at 1.
    const double cycle = std::fmod(t, 8 * 0.2 + 0.6);
    double envelope = 0;
    if (cycle < 8 * 0.2) {
      const double syllable = std::fmod(cycle, 0.2) / 0.2;
      envelope = std::pow(std::sin(std::numbers::pi * syllable), 2);
    }
    double sample = 0;
    if (envelope > 0) {
      const double c = std::cos(phase);
      double s_prev = 0, s_cur = std::sin(phase);
      // s_cur holds sin(k·phase), and the next is 2·cos(phase)·sin(k·phase) − sin((k−1)·phase),
      // starting from sin(0) = 0. The 7000 Hz bound keeps harmonics far below half the sample
      // rate.
      for (int k = 1; k <= 24 && k * f0 < 7000; ++k) {
        sample += s_cur / k;
        const double s_next = 2 * c * s_cur - s_prev;
        s_prev = s_cur;
        s_cur = s_next;
      }
    }
    out[i] = quantize(0.25 * envelope * sample + noise(gen));
  }
}

}  // namespace

Fixture speech_like(double seconds) {
  Fixture f;
  f.name = "speech_like";
  const auto n = static_cast<std::size_t>(seconds * rate);
  f.left.resize(n);
  f.right.resize(n);
  voice(f.left, 120, 0.3, 1);
  voice(f.right, 210, 0.17, 2);
  return f;
}

Fixture white_noise(double seconds) {
  Fixture f;
  f.name = "white_noise";
  const auto n = static_cast<std::size_t>(seconds * rate);
  f.left.resize(n);
  f.right.resize(n);
  std::mt19937 gen(3);
  // The standard deviation equals the RMS of zero-mean noise: 10^(−12/20) is about 0.251.
  std::normal_distribution<double> dist(0.0, std::pow(10.0, -12.0 / 20));
  for (std::size_t i = 0; i < n; ++i) {
    f.left[i] = quantize(dist(gen));
    f.right[i] = quantize(dist(gen));
  }
  return f;
}

void write_s16le(const Fixture& f, const std::filesystem::path& path, std::size_t max_frames) {
  std::ofstream out(path, std::ios::binary);
  const std::size_t n = std::min(max_frames, f.frames());
  std::vector<char> block;
  block.reserve(4 * 48000);
  for (std::size_t i = 0; i < n; ++i) {
    for (const float x : {f.left[i], f.right[i]}) {
      // The sample is a whole multiple of 1/32768, so lround recovers the exact integer. The low
      // byte goes first whatever the host's byte order: −2 is written as FE FF.
      const auto s = static_cast<std::int16_t>(std::lround(x * 32768.0f));
      block.push_back(static_cast<char>(s & 0xFF));
      block.push_back(static_cast<char>((s >> 8) & 0xFF));
    }
    // Four bytes per stereo frame make this one second of audio per write; the write after the
    // loop takes the remainder.
    if (block.size() >= 4 * 48000) {
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
      block.clear();
    }
  }
  out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace capture::bench
