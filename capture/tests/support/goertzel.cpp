/*
 * Measures one strided run of samples, either its power at a single frequency or its RMS. For
 * interleaved stereo, first picks the channel and stride is 2.
 */
#include "goertzel.hpp"

#include <cmath>
#include <numbers>

namespace capture::testing {

double goertzel_power(std::span<const float> x, std::size_t first, std::size_t stride, std::size_t count,
                      double frequency, double rate) {
  const double w = 2 * std::numbers::pi * frequency / rate;
  const double coeff = 2 * std::cos(w);
  double s1 = 0, s2 = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s0 = x[first + i * stride] + coeff * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  // The last two states give the squared magnitude of the DFT term. After the division a sine of
  // amplitude A over whole periods reads about A²/4, so 0.5 gives 0.0625.
  const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
  return power / (static_cast<double>(count) * static_cast<double>(count));
}

double strided_rms(std::span<const float> x, std::size_t first, std::size_t stride, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double v = x[first + i * stride];
    sum += v * v;
  }
  return count == 0 ? 0 : std::sqrt(sum / static_cast<double>(count));
}

}  // namespace capture::testing
