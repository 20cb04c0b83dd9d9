#pragma once
// An Ogg page walker of our own (RFC 3533), independent of libogg, with its own CRC-32.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace capture::testing {

struct OggPage {
  std::size_t offset = 0;  // in the file
  std::size_t size = 0;    // header + body
  std::uint8_t version = 0;
  std::uint8_t flags = 0;  // 1 continued, 2 BOS, 4 EOS
  std::int64_t granule = 0;
  std::uint32_t serial = 0;
  std::uint32_t sequence = 0;
  std::uint32_t crc = 0;
  bool crc_ok = false;
  std::vector<std::uint8_t> lacing;
  std::span<const unsigned char> body;
  std::size_t packets_ending = 0;  // lacing values below 255
  bool ends_inside_packet = false; // the last lacing value is 255

  bool continued() const { return flags & 1; }
  bool bos() const { return flags & 2; }
  bool eos() const { return flags & 4; }
};

// CRC-32 of Ogg: polynomial 0x04C11DB7, initial 0, not reflected.
std::uint32_t ogg_crc(std::span<const unsigned char> bytes);

// Walks whole pages from the start; stops at the first byte that does not begin a complete page.
// `complete_bytes` receives the end of the last complete page.
std::vector<OggPage> walk_ogg_pages(std::span<const unsigned char> bytes, std::size_t* complete_bytes = nullptr);

}  // namespace capture::testing
