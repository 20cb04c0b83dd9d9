#pragma once
// Sums and products of figures the service chooses (part sizes, chunk lengths, reaches) must never wrap.

#include <cstdint>
#include <limits>
#include <optional>

namespace ulvo::upload {

inline std::optional<std::uint64_t> checked_add(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

inline std::optional<std::uint64_t> checked_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// For running totals shown to the user: stopping at the top is better than wrapping to a small number.
inline std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return checked_add(a, b).value_or(std::numeric_limits<std::uint64_t>::max());
}

}  // namespace ulvo::upload
