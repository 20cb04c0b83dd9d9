/*
 * Splits a byte span into Ogg pages and checks each checksum with a table-driven CRC. The walk
 * takes each page's size from its lacing values and steps on by it, ending where the capture
 * pattern, the lacing table or the body is not wholly there. Page bodies are views into the
 * caller's bytes, which must outlive the returned pages.
 */
#include "ogg_pages.hpp"

#include <array>
#include <cstring>

namespace capture::testing {
namespace {

std::array<std::uint32_t, 256> make_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    // Top bit out first: for i = 1 the bit reaches the top after seven shifts, and the eighth
    // leaves table[1] = 0x04C11DB7.
    for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    table[i] = r;
  }
  return table;
}

std::uint32_t le32(const unsigned char* p) {
  return p[0] | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[3]) << 24);
}

}  // namespace

std::uint32_t ogg_crc(std::span<const unsigned char> bytes) {
  static const auto table = make_table();
  std::uint32_t crc = 0;
  for (const unsigned char b : bytes) crc = (crc << 8) ^ table[((crc >> 24) ^ b) & 0xFF];
  return crc;
}

std::vector<OggPage> walk_ogg_pages(std::span<const unsigned char> bytes, std::size_t* complete_bytes) {
  std::vector<OggPage> pages;
  std::size_t at = 0;
  while (at + 27 <= bytes.size() && std::memcmp(bytes.data() + at, "OggS", 4) == 0) {
    const unsigned char* h = bytes.data() + at;
    const std::size_t segments = h[26];
    if (at + 27 + segments > bytes.size()) break;
    std::size_t body_size = 0;
    // A 600-byte packet is laced 255, 255, 90, which sums back to 600.
    for (std::size_t i = 0; i < segments; ++i) body_size += h[27 + i];
    const std::size_t size = 27 + segments + body_size;
    if (at + size > bytes.size()) break;
    OggPage page;
    page.offset = at;
    page.size = size;
    page.version = h[4];
    page.flags = h[5];
    std::uint64_t granule = 0;
    // The field is little-endian, so the loop starts from its last byte, h[13].
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | h[6 + i];
    page.granule = static_cast<std::int64_t>(granule);
    page.serial = le32(h + 14);
    page.sequence = le32(h + 18);
    page.crc = le32(h + 22);
    std::vector<unsigned char> copy(h, h + size);
    // The checksum is defined over the page with its own field zeroed, hence the copy.
    std::memset(copy.data() + 22, 0, 4);
    page.crc_ok = ogg_crc(copy) == page.crc;
    page.lacing.assign(h + 27, h + 27 + segments);
    // A packet of exactly 510 bytes is laced 255, 255, 0; the closing 0 is what ends it.
    for (const auto v : page.lacing) page.packets_ending += v < 255 ? 1 : 0;
    page.ends_inside_packet = !page.lacing.empty() && page.lacing.back() == 255;
    page.body = bytes.subspan(at + 27 + segments, body_size);
    pages.push_back(std::move(page));
    at += size;
  }
  if (complete_bytes != nullptr) *complete_bytes = at;
  return pages;
}

}  // namespace capture::testing
