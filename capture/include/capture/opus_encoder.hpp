#pragma once
// Owns one libopus encoder set up for recordings: 48000 Hz, 2 channels, VOIP, 48 kb/s. Nothing else is
// set, so complexity, VBR mode and LSB depth stay libopus's defaults.
#include <cstddef>
#include <expected>
#include <span>
#include <string>

#include "capture/capture_error.hpp"

struct OpusEncoder;

namespace capture {

inline constexpr int frame_samples = 960;  // 20 ms per channel
inline constexpr int encoder_bitrate = 48000;
inline constexpr std::size_t max_packet_bytes = 4000;

class OpusEncoderHandle {
 public:
  OpusEncoderHandle() = default;  // holds no encoder
  OpusEncoderHandle(OpusEncoderHandle&& other) noexcept;
  OpusEncoderHandle& operator=(OpusEncoderHandle&& other) noexcept;
  OpusEncoderHandle(const OpusEncoderHandle&) = delete;
  OpusEncoderHandle& operator=(const OpusEncoderHandle&) = delete;
  ~OpusEncoderHandle();

  // Kind Encoder with opus_strerror's text on failure.
  static std::expected<OpusEncoderHandle, CaptureError> create();

  // Encodes one interleaved stereo frame of 960 samples per channel; answers the packet's length or
  // opus_strerror's text.
  std::expected<std::size_t, std::string> encode(std::span<const float> frame, std::span<unsigned char> packet);

  int lookahead() const;   // OPUS_GET_LOOKAHEAD
  int complexity() const;  // OPUS_GET_COMPLEXITY
  explicit operator bool() const noexcept { return encoder_ != nullptr; }

 private:
  explicit OpusEncoderHandle(OpusEncoder* encoder) noexcept : encoder_(encoder) {}
  OpusEncoder* encoder_ = nullptr;
};

}  // namespace capture
