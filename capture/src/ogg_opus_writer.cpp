/*
 * Wraps Opus packets in an Ogg stream and writes its pages to a buffered file. The headers go
 * first, then the audio, then the end of the stream. The latest audio packet is held back, since
 * the last one must carry the end mark and which one is last is known only at the end. A call
 * stops at its first failure and returns it.
 */
#include "capture/ogg_opus_writer.hpp"

#include <ogg/ogg.h>

#include <climits>
#include <cstring>
#include <new>

namespace capture {
namespace {

// Two channels at 48000 Hz, as the encoder is opened with.
constexpr std::array<unsigned char, 19> opus_head = {
    'O', 'p', 'u', 's', 'H', 'e', 'a', 'd',
    1,                       // version
    2,                       // channels
    0, 0,                    // pre-skip 0: no look-ahead is declared
    0x80, 0xBB, 0x00, 0x00,  // input rate 48000
    0, 0,                    // output gain
    0,                       // mapping family
};

// The vendor length 4 counts the four letters after it; a new vendor text changes it and the array
// size, 8 + 4 + 4 + 4 = 20.
constexpr std::array<unsigned char, 20> opus_tags = {
    'O', 'p', 'u', 's', 'T', 'a', 'g', 's',
    4, 0, 0, 0,            // vendor length
    'u', 'l', 'v', 'o',
    0, 0, 0, 0,            // no comments
};

constexpr const char* stream_refused = "the Ogg stream refused a packet";

}  // namespace

// ogg_stream_clear frees the buffers inside the state but not the state itself, which came from
// new.
void OggOpusWriter::StreamDeleter::operator()(ogg_stream_state* os) const noexcept {
  ogg_stream_clear(os);
  delete os;
}

OggOpusWriter::OggOpusWriter() = default;
OggOpusWriter::OggOpusWriter(OggOpusWriter&&) noexcept = default;
OggOpusWriter& OggOpusWriter::operator=(OggOpusWriter&&) noexcept = default;
OggOpusWriter::~OggOpusWriter() = default;

OggOpusWriter::OggOpusWriter(BufferedFile file) : file_(std::move(file)) {
  auto* os = new ogg_stream_state;
  if (ogg_stream_init(os, static_cast<int>(stream_serial)) != 0) {
    // Nothing owns os until the reset below.
    delete os;
    throw std::bad_alloc();
  }
  stream_.reset(os);
}

std::expected<void, std::string> OggOpusWriter::packet_in(const unsigned char* data, std::size_t size,
                                                          std::int64_t granule, bool bos, bool eos) {
  // The page functions run only after a packet got through here, so this check covers their use of
  // the stream too.
  if (!stream_) return std::unexpected(std::string(stream_refused));
  ogg_packet op{};
  op.packet = const_cast<unsigned char*>(data);  // libogg copies the bytes and never writes through it
  op.bytes = static_cast<long>(size);
  op.b_o_s = bos ? 1 : 0;
  op.e_o_s = eos ? 1 : 0;
  op.granulepos = granule;
  op.packetno = packet_number_++;
  if (ogg_stream_packetin(stream_.get(), &op) != 0) return std::unexpected(std::string(stream_refused));
  return {};
}

std::expected<void, std::string> OggOpusWriter::write_page_bytes(const unsigned char* header, long header_len,
                                                                 const unsigned char* body, long body_len) {
  if (auto r = file_.write({header, static_cast<std::size_t>(header_len)}); !r) return r;
  return file_.write({body, static_cast<std::size_t>(body_len)});
}

// A page closes only when its 255 lacing values are full (or the stream has ended): plain pageout would
// close one at 4096 body bytes.
std::expected<void, std::string> OggOpusWriter::write_full_pages() {
  ogg_page og;
  while (ogg_stream_pageout_fill(stream_.get(), &og, INT_MAX) > 0) {
    if (auto r = write_page_bytes(og.header, og.header_len, og.body, og.body_len); !r) return r;
  }
  return {};
}

std::expected<void, std::string> OggOpusWriter::flush_pages() {
  ogg_page og;
  while (ogg_stream_flush(stream_.get(), &og) > 0) {
    if (auto r = write_page_bytes(og.header, og.header_len, og.body, og.body_len); !r) return r;
  }
  return {};
}

// Ogg Opus wants the identification header alone on the first page and the audio to start on a new
// page after the tags, hence a flush after each.
std::expected<void, std::string> OggOpusWriter::write_headers() {
  if (auto r = packet_in(opus_head.data(), opus_head.size(), 0, true, false); !r) return r;
  if (auto r = flush_pages(); !r) return r;
  if (auto r = packet_in(opus_tags.data(), opus_tags.size(), 0, false, false); !r) return r;
  return flush_pages();
}

std::expected<void, std::string> OggOpusWriter::write_audio_packet(std::span<const unsigned char> packet,
                                                                   std::uint64_t granule) {
  if (holds_packet()) {
    const std::size_t length = held_length_;
    held_length_ = 0;
    // granule is the end of the new packet, and the held one ends a frame earlier: a call with
    // 1920 writes the held packet at 960.
    const std::uint64_t own_end = granule >= frame_samples ? granule - frame_samples : 0;
    if (auto r = packet_in(held_.data(), length, static_cast<std::int64_t>(own_end), false, false); !r) return r;
    if (auto r = write_full_pages(); !r) return r;
  }
  // An empty packet is refused, because a held length of 0 means that nothing is held.
  if (packet.empty() || packet.size() > held_.size()) return std::unexpected(std::string(stream_refused));
  std::memcpy(held_.data(), packet.data(), packet.size());
  held_length_ = packet.size();
  return {};
}

std::expected<void, std::string> OggOpusWriter::write_end_of_stream(std::uint64_t granule) {
  if (holds_packet()) {
    const std::size_t length = held_length_;
    held_length_ = 0;
    // The held packet is the last, so it ends at granule itself, with no frame taken off.
    if (auto r = packet_in(held_.data(), length, static_cast<std::int64_t>(granule), false, true); !r) return r;
    if (auto r = write_full_pages(); !r) return r;
    if (auto r = flush_pages(); !r) return r;
  }
  return file_.flush();
}

}  // namespace capture
