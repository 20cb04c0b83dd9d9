#include "app/lossy_text.hpp"

#include <cstdint>

namespace ulvo::app {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The UTF-8 sequence at the start of s: its length when valid, otherwise the length of its maximal invalid
// subpart (the bytes that could still have begun a valid sequence), which is replaced by one U+FFFD. Overlong
// forms, surrogates and code points above U+10FFFF are invalid.
struct Scan {
  std::size_t length;
  bool valid;
};

Scan scan_sequence(std::string_view s) {
  auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t lead = b(0);
  if (lead < 0x80) return {1, true};
  std::size_t n;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return {i, false};
    std::uint8_t low = i == 1 ? lo : 0x80, high = i == 1 ? hi : 0xBF;
    if (b(i) < low || b(i) > high) return {i, false};
  }
  return {n, true};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    Scan sequence = scan_sequence(bytes);
    if (sequence.valid) {
      out.append(bytes.substr(0, sequence.length));
    } else {
      out += replacement;
    }
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

}  // namespace ulvo::app
