/*
 * Decodes an Opus stream held in memory to interleaved floats, and copies its header and tag
 * figures into a plain struct. A failed open or read leaves a code in the struct, next to whatever
 * was decoded before it, and does not throw.
 */
#include "opus_decode.hpp"

#include <opusfile.h>

#include <fstream>
#include <iterator>

namespace capture::testing {

Decoded decode_opus(std::span<const unsigned char> bytes) {
  Decoded d;
  int err = 0;
  OggOpusFile* of = op_open_memory(bytes.data(), bytes.size(), &err);
  if (of == nullptr) {
    // opened() tests for 0, so a failure without a code must still be non-zero.
    d.open_error = err == 0 ? -1 : err;
    return d;
  }
  const OpusHead* head = op_head(of, -1);
  d.channels = head->channel_count;
  d.pre_skip = static_cast<int>(head->pre_skip);
  d.input_rate = head->input_sample_rate;
  d.mapping_family = head->mapping_family;
  const OpusTags* tags = op_tags(of, -1);
  d.vendor = tags->vendor != nullptr ? tags->vendor : "";
  d.comments = tags->comments;
  d.pcm_total = op_pcm_total(of, -1);
  // 5760 samples are 120 ms at 48 kHz, the longest Opus packet, here for two channels.
  std::vector<float> buffer(5760 * 2);
  for (;;) {
    const int n = op_read_float(of, buffer.data(), static_cast<int>(buffer.size()), nullptr);
    // A hole marks missing data in the stream; decoding goes on after it and read_error stays 0.
    if (n == OP_HOLE) continue;
    if (n < 0) {
      d.read_error = n;
      break;
    }
    if (n == 0) break;
    // n counts samples per channel, so the floats written are n times the channels.
    d.pcm.insert(d.pcm.end(), buffer.begin(), buffer.begin() + n * d.channels);
  }
  op_free(of);
  return d;
}

std::vector<unsigned char> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Decoded decode_opus_file(const std::filesystem::path& path) {
  const auto bytes = read_bytes(path);
  return decode_opus(bytes);
}

}  // namespace capture::testing
