#pragma once
// Signal power at one frequency (Goertzel), for telling which channel holds which tone.
#include <cstddef>
#include <span>

namespace capture::testing {

// Power of x[first], x[first + stride], … (count samples) at `frequency`, normalised by count².
double goertzel_power(std::span<const float> x, std::size_t first, std::size_t stride, std::size_t count,
                      double frequency, double rate = 48000);

// RMS of the same strided run.
double strided_rms(std::span<const float> x, std::size_t first, std::size_t stride, std::size_t count);

}  // namespace capture::testing
