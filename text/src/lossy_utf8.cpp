/*
 * Walks byte strings one UTF-8 sequence at a time. scan_sequence judges what stands at the front
 * and how many bytes it covers; lossy_utf8 copies or replaces that many and code_points decodes
 * them or gives up, so both agree on what is valid. utf8_of goes the other way and checks nothing,
 * relying on its caller for scalar values.
 */
#include "ulvo/text/lossy_utf8.hpp"

#include <cstddef>
#include <cstdint>

namespace ulvo::text {
namespace {

constexpr std::string_view replacement = "\xEF\xBF\xBD";

// The sequence at the start of s: its length when valid, otherwise the length of its maximal invalid
// subpart, which is replaced as one unit.
struct Scan {
  // At least 1 in every result, so the loops that drop this many bytes always end.
  std::size_t length;
  bool valid;
};

// s must not be empty, since the lead byte is read unchecked. Bytes are compared as unsigned
// because a plain char may be negative from 0x80 up.
Scan scan_sequence(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t lead = byte(0);
  if (lead < 0x80) return {1, true};
  // Length and the allowed range of the second byte, as the Unicode standard's table of well-formed
  // sequences gives them (the ranges keep out overlong forms, surrogates and anything above U+10FFFF).
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 or F5 to FF can begin nothing, so it is a unit by itself.
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= s.size()) return {i, false};
    const std::uint8_t min = i == 1 ? low : 0x80, max = i == 1 ? high : 0xBF;
    // The offending byte is left out of the length and scanned next as a possible lead: E2 82 'x'
    // gives 2 and keeps the x. ED A0 80 fails at its second byte, gives 1, and ends up as three
    // replacements.
    if (byte(i) < min || byte(i) > max) return {i, false};
  }
  return {length, true};
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // Only a first guess: one invalid byte grows into the three of the replacement.
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    const Scan sequence = scan_sequence(bytes);
    if (sequence.valid) {
      out.append(bytes.substr(0, sequence.length));
    } else {
      out.append(replacement);
    }
    bytes.remove_prefix(sequence.length);
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

std::optional<std::u32string> code_points(std::string_view utf8) {
  std::u32string out;
  out.reserve(utf8.size());
  while (!utf8.empty()) {
    const Scan sequence = scan_sequence(utf8);
    if (!sequence.valid) return std::nullopt;
    const auto lead = static_cast<std::uint8_t>(utf8[0]);
    // The shift leaves the lead's payload bits: masks 1F, 0F and 07 for lengths 2, 3 and 4. E2 82
    // AC starts as 2, becomes 82 and then 20AC (hex).
    char32_t point = sequence.length == 1 ? lead : lead & (0x7F >> sequence.length);
    for (std::size_t i = 1; i < sequence.length; ++i) {
      point = (point << 6) | (static_cast<std::uint8_t>(utf8[i]) & 0x3F);
    }
    out.push_back(point);
    utf8.remove_prefix(sequence.length);
  }
  return out;
}

std::string utf8_of(std::u32string_view points) {
  std::string out;
  out.reserve(points.size());
  for (char32_t c : points) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // For U+00E9 the top bits give C0|03 = C3 and the low six give 80|29 = A9.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace ulvo::text
