#pragma once
// Decoding with libopusfile, in process: the reference decoder that shares no code with our writer.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace capture::testing {

struct Decoded {
  int open_error = 0;  // 0 when the stream opened
  int channels = 0;
  int pre_skip = -1;
  std::uint32_t input_rate = 0;
  int mapping_family = -1;
  std::string vendor;
  int comments = -1;
  std::int64_t pcm_total = -1;  // op_pcm_total
  std::vector<float> pcm;       // interleaved
  int read_error = 0;           // a negative op_read_float answer, 0 when none

  bool opened() const { return open_error == 0; }
  std::size_t frames() const { return channels == 0 ? 0 : pcm.size() / static_cast<std::size_t>(channels); }
};

Decoded decode_opus(std::span<const unsigned char> bytes);
Decoded decode_opus_file(const std::filesystem::path& path);

std::vector<unsigned char> read_bytes(const std::filesystem::path& path);

}  // namespace capture::testing
