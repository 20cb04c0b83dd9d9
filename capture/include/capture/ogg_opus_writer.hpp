#pragma once
// The Ogg Opus stream of one recording (RFC 7845 over RFC 3533): the two header pages, then audio pages
// of 255 lacing values, written through a BufferedFile. The newest packet is always held back so that the
// last one can be marked as the end of the stream.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include <ogg/ogg.h>

#include "capture/buffered_file.hpp"
#include "capture/opus_encoder.hpp"

namespace capture {

inline constexpr std::uint32_t stream_serial = 0x756c766f;

class OggOpusWriter {
 public:
  OggOpusWriter();  // holds no stream
  explicit OggOpusWriter(BufferedFile file);
  OggOpusWriter(OggOpusWriter&&) noexcept;
  OggOpusWriter& operator=(OggOpusWriter&&) noexcept;
  ~OggOpusWriter();  // the file writes what its buffer holds; the held packet and an open page are lost

  // OpusHead and OpusTags, each alone on its page with granule position 0.
  std::expected<void, std::string> write_headers();

  // Hands the held packet to the stream (ending at granule - 960), then holds a copy of this one.
  // A failure loses both.
  std::expected<void, std::string> write_audio_packet(std::span<const unsigned char> packet, std::uint64_t granule);

  // Ends the stream with the held packet at `granule` (nothing when none is held) and flushes the file.
  std::expected<void, std::string> write_end_of_stream(std::uint64_t granule);

  bool holds_packet() const noexcept { return held_length_ > 0; }
  std::uint32_t serial() const noexcept { return stream_serial; }

 private:
  struct StreamDeleter {
    void operator()(ogg_stream_state* os) const noexcept;
  };

  std::expected<void, std::string> packet_in(const unsigned char* data, std::size_t size, std::int64_t granule,
                                             bool bos, bool eos);
  std::expected<void, std::string> write_page_bytes(const unsigned char* header, long header_len,
                                                    const unsigned char* body, long body_len);
  std::expected<void, std::string> write_full_pages();
  std::expected<void, std::string> flush_pages();

  std::unique_ptr<ogg_stream_state, StreamDeleter> stream_;
  BufferedFile file_;
  std::int64_t packet_number_ = 0;
  std::array<unsigned char, max_packet_bytes> held_{};
  std::size_t held_length_ = 0;  // 0: nothing held (an Opus packet is never empty)
};

}  // namespace capture
