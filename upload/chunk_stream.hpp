#pragma once
// What the service's chunk streams speak: the question of what it holds, and one numbered chunk. The live
// push and the completion from stretches both go through these.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "upload/call.hpp"
#include "upload/pieces.hpp"
#include "upload/records.hpp"

namespace ulvo::upload {

// Under the recording's URL: POST lists the holdings, PUT /{stream}/{chunk} sends a chunk, POST /join?{query}
// joins the streams, DELETE drops them.
inline constexpr std::string_view CHUNK_BASE = "/audio/chunks";

// POST on the chunk base, without a body or a content type. The failure text of the request, or
// "upload failed: the answer about stretches was not readable: {why}".
std::expected<Held, std::string> ask_holdings(const Wire& wire, std::uint32_t attempts);

// PUT {chunk base}/{stream}/{chunk} of application/octet-stream; any 2xx accepts it. The same bytes go again
// on every attempt.
std::expected<void, std::string> put_stretch_chunk(const Wire& wire, std::uint32_t stream, std::uint32_t chunk,
                                                   std::span<const std::byte> bytes, std::uint32_t attempts);

// `length` bytes of the piece's file from `offset`, read anew just before they go, as chunk `chunk` of the
// piece's stream. A held size the file cannot have is read_range's "early eof", before anything is allocated.
std::expected<void, std::string> send_file_chunk(const Wire& wire, const Piece& piece, std::uint32_t chunk,
                                                 std::uint64_t offset, std::uint64_t length, std::uint32_t attempts);

// DELETE on the chunk base, 3 attempts. The service not knowing the streams (404) or no longer holding them
// (410) counts as dropped.
std::expected<void, std::string> drop_chunk_streams(const Wire& wire);

// The first held stream with this number; later ones with the same number do not count.
const HeldStream* held_stream_of(const Held& held, std::uint32_t number);

}  // namespace ulvo::upload
