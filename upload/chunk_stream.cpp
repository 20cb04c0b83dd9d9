/*
 * Builds the chunk requests from the Wire's target and sends them through send_with_retry, keeping
 * no state between calls. Asking and putting let success_body turn the outcome into a body or an
 * error text; dropping judges the status itself, because two failure codes count as success there.
 * send_file_chunk only reads the bytes and hands them to put_stretch_chunk.
 */
#include "upload/chunk_stream.hpp"

#include "upload/file_range.hpp"
#include "upload/retry.hpp"

namespace ulvo::upload {
std::expected<Held, std::string> ask_holdings(const Wire& wire, std::uint32_t attempts) {
  const Secrets& secrets = wire.target.secrets();
  HttpRequest request{Method::Post, wire.target.recording_url(CHUNK_BASE), wire.target.common_headers(),
                      std::nullopt};
  auto body = success_body(send_with_retry(wire.client, request, attempts, wire.sleeper, secrets), secrets);
  if (!body) return std::unexpected(std::move(body.error().text));
  // Parsing happens after the retries are over, so an unreadable answer fails at once and is not
  // asked for again.
  auto held = read_held(*body, secrets);
  if (!held) return std::unexpected("upload failed: the answer about stretches was not readable: " + held.error());
  return std::move(*held);
}

std::expected<void, std::string> put_stretch_chunk(const Wire& wire, std::uint32_t stream, std::uint32_t chunk,
                                                   std::span<const std::byte> bytes, std::uint32_t attempts) {
  const Secrets& secrets = wire.target.secrets();
  std::vector<Header> headers = wire.target.common_headers();
  headers.push_back({"content-type", "application/octet-stream"});
  // Stream 2, chunk 5 gives "/audio/chunks/2/5".
  std::string tail = std::string(CHUNK_BASE) + "/" + std::to_string(stream) + "/" + std::to_string(chunk);
  HttpRequest request{Method::Put, wire.target.recording_url(tail), std::move(headers), bytes};
  auto body = success_body(send_with_retry(wire.client, request, attempts, wire.sleeper, secrets), secrets);
  // Only success matters here; the content of an accepted answer is ignored.
  if (!body) return std::unexpected(std::move(body.error().text));
  return {};
}

std::expected<void, std::string> send_file_chunk(const Wire& wire, const Piece& piece, std::uint32_t chunk,
                                                 std::uint64_t offset, std::uint64_t length, std::uint32_t attempts) {
  // Read once for all attempts. The buffer lives in this frame until the send returns, so the span
  // passed on stays valid throughout.
  auto bytes = read_range(piece.path, offset, static_cast<std::size_t>(length));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  return put_stretch_chunk(wire, piece.number, chunk, *bytes, attempts);
}

std::expected<void, std::string> drop_chunk_streams(const Wire& wire) {
  constexpr std::uint32_t attempts = 3;
  const Secrets& secrets = wire.target.secrets();
  HttpRequest request{Method::Delete, wire.target.recording_url(CHUNK_BASE), wire.target.common_headers(),
                      std::nullopt};
  auto answer = send_with_retry(wire.client, request, attempts, wire.sleeper, secrets);
  // No answer at all after the attempts; an answer with a bad status is handled further down.
  if (!answer) return std::unexpected(std::move(answer.error().text));
  const std::uint16_t status = answer->status;
  if ((status >= 200 && status <= 299) || status == 404 || status == 410) return {};
  return std::unexpected(classify_http_failure(status, answer->body, secrets).text);
}

// The result points into held, so it is good only while that object lives and its list is
// unchanged. Null means the service holds nothing under this number.
const HeldStream* held_stream_of(const Held& held, std::uint32_t number) {
  for (const HeldStream& stream : held.held) {
    if (stream.stream == number) return &stream;
  }
  return nullptr;
}

}  // namespace ulvo::upload
