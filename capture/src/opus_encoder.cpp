/*
 * Owns one libopus encoder, which can be moved but not copied, and turns stereo float frames into
 * packets. A moved-from handle holds null, which encode reports as an error and the getters answer
 * with 0.
 */
#include "capture/opus_encoder.hpp"

#include <opus.h>

#include <utility>

namespace capture {

OpusEncoderHandle::OpusEncoderHandle(OpusEncoderHandle&& other) noexcept
    : encoder_(std::exchange(other.encoder_, nullptr)) {}

OpusEncoderHandle& OpusEncoderHandle::operator=(OpusEncoderHandle&& other) noexcept {
  if (this != &other) {
    // The encoder held so far is destroyed first, or it would leak.
    if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
    encoder_ = std::exchange(other.encoder_, nullptr);
  }
  return *this;
}

OpusEncoderHandle::~OpusEncoderHandle() {
  if (encoder_ != nullptr) opus_encoder_destroy(encoder_);
}

std::expected<OpusEncoderHandle, CaptureError> OpusEncoderHandle::create() {
  int err = OPUS_OK;
  OpusEncoder* raw = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &err);
  if (raw == nullptr || err != OPUS_OK) {
    if (raw != nullptr) opus_encoder_destroy(raw);
    return std::unexpected(CaptureError::encoder(opus_strerror(err)));
  }
  // Wrapped before the bitrate is set, so an early return destroys the encoder.
  OpusEncoderHandle handle(raw);
  if (const int rc = opus_encoder_ctl(raw, OPUS_SET_BITRATE(encoder_bitrate)); rc != OPUS_OK) {
    return std::unexpected(CaptureError::encoder(opus_strerror(rc)));
  }
  return handle;
}

std::expected<std::size_t, std::string> OpusEncoderHandle::encode(std::span<const float> frame,
                                                                  std::span<unsigned char> packet) {
  if (encoder_ == nullptr) return std::unexpected(std::string(opus_strerror(OPUS_INVALID_STATE)));
  // libopus counts samples per channel and reads both, so 960 stands for 1920 floats; a shorter
  // frame would be read past its end.
  if (frame.size() < 2 * static_cast<std::size_t>(frame_samples)) {
    return std::unexpected(std::string(opus_strerror(OPUS_BAD_ARG)));
  }
  // The limit is the smaller of the buffer and max_packet_bytes, so libopus cannot write past
  // packet.
  const auto cap = static_cast<opus_int32>(packet.size() < max_packet_bytes ? packet.size() : max_packet_bytes);
  const opus_int32 n = opus_encode_float(encoder_, frame.data(), frame_samples, packet.data(), cap);
  if (n < 0) return std::unexpected(std::string(opus_strerror(n)));
  return static_cast<std::size_t>(n);
}

int OpusEncoderHandle::lookahead() const {
  opus_int32 value = 0;
  if (encoder_ != nullptr) opus_encoder_ctl(encoder_, OPUS_GET_LOOKAHEAD(&value));
  return value;
}

int OpusEncoderHandle::complexity() const {
  opus_int32 value = 0;
  if (encoder_ != nullptr) opus_encoder_ctl(encoder_, OPUS_GET_COMPLEXITY(&value));
  return value;
}

}  // namespace capture
