/*
 * Builds repeatable test signals as vectors of floats.
 */
#include "signals.hpp"

#include <cmath>
#include <numbers>
#include <random>

namespace capture::testing {

std::vector<float> sine(double frequency, double amplitude, std::size_t n, std::uint64_t first) {
  std::vector<float> out(n);
  const double w = 2 * std::numbers::pi * frequency / 48000.0;
  for (std::size_t i = 0; i < n; ++i) {
    // The phase comes from the absolute index, so a second piece made with first = n continues the
    // first without a step.
    out[i] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(first + i)));
  }
  return out;
}

std::vector<float> click(std::size_t n, std::size_t at, float amplitude) {
  std::vector<float> out(n, 0.0f);
  // A position at or past n leaves the signal all zeros.
  if (at < n) out[at] = amplitude;
  return out;
}

std::vector<float> noise(std::size_t n, double amplitude, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-amplitude, amplitude);
  std::vector<float> out(n);
  for (auto& x : out) x = static_cast<float>(dist(gen));
  return out;
}

// Levels below full scale are negative: -20 gives 0.1, and 0 gives 1.0.
double amplitude_of_db(double db) { return std::pow(10.0, db / 20.0); }

}  // namespace capture::testing
