#pragma once
// Sample positions and counters never wrap: they stop at the largest value instead.
#include <cmath>
#include <cstdint>
#include <limits>

namespace capture {

inline constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return b > u64_max - a ? u64_max : a + b; }
constexpr std::uint64_t saturating_sub(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; }
constexpr std::uint32_t saturating_increment(std::uint32_t a) {
  return a == std::numeric_limits<std::uint32_t>::max() ? a : a + 1;
}

// Rounds half away from zero and converts with saturation: negative and NaN give 0, too large gives the
// largest value. The range check comes first because converting an out-of-range double is undefined.
inline std::uint64_t round_to_u64(double x) {
  if (!(x > 0)) return 0;
  const double r = std::round(x);
  if (r >= 18446744073709551616.0) return u64_max;  // 2^64
  return static_cast<std::uint64_t>(r);
}

}  // namespace capture
