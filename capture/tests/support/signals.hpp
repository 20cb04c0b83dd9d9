#pragma once
// Test signals: sines, clicks and seeded noise, all at 48000 Hz.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace capture::testing {

// n samples of amplitude × sin(2π f (first + i) / 48000).
std::vector<float> sine(double frequency, double amplitude, std::size_t n, std::uint64_t first = 0);

// n zeros with a single sample of `amplitude` at `at`.
std::vector<float> click(std::size_t n, std::size_t at, float amplitude = 0.9f);

// Uniform white noise in [-amplitude, amplitude], the same for the same seed.
std::vector<float> noise(std::size_t n, double amplitude, std::uint32_t seed);

// The amplitude of a sine `db` below full scale.
double amplitude_of_db(double db);

}  // namespace capture::testing
