/*
 * Completes a recording from chunk streams that the service may already hold in part. Under the
 * live lock, finish_from_stretches numbers and measures the local files, asks once what the
 * service holds, and checks all the pieces for stale streams before the first chunk goes out. Each
 * piece then gets its head again where the type calls for it, followed by its missing tail, and
 * one join request names all the pieces. The sizes measured at the start drive the stale check,
 * the tails and the join body alike. The first failure ends the run and comes back as text.
 */
#include "upload/stretches.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "upload/checked_math.hpp"
#include "upload/chunk_stream.hpp"
#include "upload/file_range.hpp"
#include "upload/retry.hpp"
#include "upload/texts.hpp"

namespace ulvo::upload {
namespace {

// Handed separately to the holdings query, to each chunk and to the join, so retries of one
// request take nothing from the next.
constexpr std::uint32_t attempts = 3;

std::string shown(const std::filesystem::path& path) { return lossy_utf8(path.string()); }

// All or nothing: one path without a number or a readable size fails the whole list. The order of
// the paths is kept, because the join body lists the pieces in it.
std::expected<std::vector<Piece>, std::string> stretch_pieces(std::span<const std::filesystem::path> paths) {
  std::vector<Piece> pieces;
  for (const auto& path : paths) {
    auto number = piece_number(path);
    if (!number) return std::unexpected("upload failed: " + shown(path) + " has no stretch stream");
    auto size = file_bytes(path);
    if (!size) return std::unexpected(std::move(size.error()));
    pieces.push_back({path, *number, *size});
  }
  return pieces;
}

// A stream holding more than the file was built from other bytes (a new recording under the same name cut
// the file short): joining it would make the service's copy from stale audio.
std::expected<void, std::string> refuse_stale(const Held& held, std::span<const Piece> pieces) {
  for (const Piece& piece : pieces) {
    const HeldStream* stream = held_stream_of(held, piece.number);
    // Equal sizes pass: a 500-byte stream of a 500-byte file is complete and later gets no tail,
    // while 501 held bytes are refused. A piece without a stream cannot be stale.
    if (stream && stream->reach > piece.bytes) {
      return std::unexpected("upload failed: the service holds " + std::to_string(stream->reach) + " bytes of " +
                             shown(piece.path) + ", which has " + std::to_string(piece.bytes));
    }
  }
  return {};
}

// The held chunks that begin below the head size, sent again with their numbers and sizes and the bytes the
// file holds now. Never cut to the local size: a file shorter than them fails the read.
std::expected<void, std::string> resend_head(Call& call, const Piece& piece, const HeldStream& stream,
                                             std::uint64_t head_size) {
  std::uint64_t begin = 0;
  // With a head size of 262144 and held chunks of 100000, 200000 and 300000 bytes, the chunks
  // begin at 0, 100000 and 300000, so the first two are sent and the third is not. Chunk numbers
  // start at 1, hence i + 1.
  for (std::size_t i = 0; i < stream.chunks.size() && begin < head_size; ++i) {
    const std::uint64_t size = stream.chunks[i];
    if (auto sent = send_file_chunk(call, piece, static_cast<std::uint32_t>(i + 1), begin, size, attempts); !sent) return sent;
    // A wrapped sum would fall below the head size again and send later chunks from wrong offsets,
    // so an overflow ends the loop.
    auto end = checked_add(begin, size);
    if (!end) break;
    begin = *end;
  }
  return {};
}

// Sends what lies between the held reach and the measured size, numbering on from the held chunks.
// For a piece of 20000000 bytes, two held chunks reaching 10000000 and a chunk size of 8388608, it
// sends chunk 3 with 8388608 bytes and chunk 4 with 1611392. Without a stream it starts at byte 0
// with chunk 1. The chunk size must not be 0, or the loop would never advance.
std::expected<void, std::string> send_tail(Call& call, const Piece& piece, const HeldStream* stream,
                                           std::uint64_t chunk_size) {
  std::uint64_t reach = stream ? stream->reach : 0;
  auto next = static_cast<std::uint32_t>(stream ? stream->chunks.size() + 1 : 1);
  while (reach < piece.bytes) {
    const std::uint64_t length = std::min(piece.bytes - reach, chunk_size);
    if (auto sent = send_file_chunk(call, piece, next, reach, length, attempts); !sent) return sent;
    reach += length;
    ++next;
  }
  return {};
}

std::expected<std::string, std::string> join(Call& call, std::string_view query, std::span<const Piece> pieces) {
  const Secrets& secrets = call.target.secrets();
  // The request is given only a view of these bytes, so the text has to live until send_with_retry
  // has returned.
  const std::string body = join_text(call.mime, pieces);
  std::vector<Header> headers = call.target.common_headers();
  headers.push_back({"content-type", "application/json"});
  HttpRequest request{Method::Post, call.target.recording_url(std::string(CHUNK_BASE) + "/join?" + std::string(query)),
                      std::move(headers), std::as_bytes(std::span(body.data(), body.size()))};
  auto answer = success_body(send_with_retry(call.client, request, attempts, call.sleeper, secrets), secrets);
  if (!answer) return std::unexpected(std::move(answer.error().text));
  return std::move(*answer);
}

std::string_view trimmed(std::string_view text) {
  constexpr std::string_view space = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(space);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(space) - first + 1);
}

}  // namespace

std::uint64_t head_resend_size(std::string_view content_type) {
  std::string type(trimmed(content_type.substr(0, content_type.find(';'))));
  // Only ASCII letters are lowered, so the result does not depend on the locale: " Audio/MP4 ;
  // x=1" becomes "audio/mp4".
  std::transform(type.begin(), type.end(), type.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c); });
  return type == "audio/mp4" || type == "audio/x-m4a" ? HEAD_RESEND_SIZE : 0;
}

std::string join_text(std::string_view mime, std::span<const Piece> pieces) {
  // nlohmann::json keeps its keys sorted by byte order.
  nlohmann::json streams = nlohmann::json::array();
  for (const Piece& piece : pieces) streams.push_back({{"bytes", piece.bytes}, {"stream", piece.number}});
  nlohmann::json body = {{"mime", std::string(mime)}, {"streams", std::move(streams)}};
  // The replace handler puts U+FFFD for invalid UTF-8 in the mime text, where the default handler
  // would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::expected<LiveLink::Joined, std::string> finish_from_stretches(Call& call, Live& live, std::string_view query,
                                                                   std::span<const std::filesystem::path> paths) {
  // Released on every exit, before the upload writes its line or goes on.
  LiveLock::Hold hold = live.lock.acquire();

  auto pieces = stretch_pieces(paths);
  if (!pieces) return std::unexpected(std::move(pieces.error()));
  auto held = ask_holdings(call, attempts);
  if (!held) return std::unexpected(std::move(held.error()));
  if (auto fresh = refuse_stale(*held, *pieces); !fresh) return std::unexpected(std::move(fresh.error()));

  // Replacing 0 here is what lets send_tail rely on a chunk size that advances.
  const std::uint64_t chunk_size = held->max == 0 ? DEFAULT_PART_SIZE : held->max;
  const std::uint64_t head_size = head_resend_size(call.mime);
  for (const Piece& piece : *pieces) {
    const HeldStream* stream = held_stream_of(*held, piece.number);
    if (stream && head_size > 0) {
      if (auto sent = resend_head(call, piece, *stream, head_size); !sent) return std::unexpected(std::move(sent.error()));
    }
    if (auto sent = send_tail(call, piece, stream, chunk_size); !sent) return std::unexpected(std::move(sent.error()));
  }

  auto body = join(call, query, *pieces);
  if (!body) return std::unexpected(std::move(body.error()));
  return LiveLink::Joined{std::move(*body), static_cast<std::uint32_t>(pieces->size())};
}

}  // namespace ulvo::upload
