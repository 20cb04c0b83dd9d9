#include "upload/live_push.hpp"

#include <algorithm>

#include "upload/checked_math.hpp"
#include "upload/chunk_stream.hpp"
#include "upload/file_range.hpp"
#include "upload/pieces.hpp"
#include "upload/service_target.hpp"

namespace ulvo::upload {
namespace {

// No retry within a call: the page calls again in 90 s, and the next call resumes from the service's reach.
constexpr std::uint32_t push_attempts = 1;

std::vector<Piece> measured_pieces(std::vector<std::filesystem::path> paths) {
  std::vector<Piece> pieces;
  for (auto& [number, path] : number_paths(std::move(paths))) {
    // A file that vanished or cannot be looked at waits for a later call.
    auto size = file_bytes(path);
    if (size) pieces.push_back({std::move(path), number, *size});
  }
  return pieces;
}

bool budget_left(Clock& clock, std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start) <= LIVE_PUSH_BUDGET;
}

}  // namespace

std::expected<LiveResult, std::string> push_live(const LiveRequest& request, Live& live, LiveEnv& env) {
  LiveLock::Hold hold = live.lock.acquire();

  auto target = target_of(request);
  if (!target) return std::unexpected(std::move(target.error()));
  auto client = build_http_client(env.http, env.stop);
  if (!client) return std::unexpected(std::move(client.error()));
  auto paths = list_pieces(request.path);
  if (!paths) return std::unexpected(std::move(paths.error()));
  const std::vector<Piece> pieces = measured_pieces(std::move(*paths));

  Wire wire{*client, *target, env.sleeper};
  auto held = ask_holdings(wire, push_attempts);
  if (!held) return std::unexpected(std::move(held.error()));

  // From here on the call always answers.
  const std::uint64_t chunk_size = held->max == 0 ? LIVE_CHUNK_LIMIT : std::min(held->max, LIVE_CHUNK_LIMIT);
  if (!held->held.empty()) live.recordings.note_live(request.recording_id);

  LiveResult result;
  for (const Piece& piece : pieces) {
    result.held = sat_add(result.held, piece.bytes);
    if (const HeldStream* stream = held_stream_of(*held, piece.number)) result.before = sat_add(result.before, stream->reach);
  }
  result.reach = result.before;

  const auto start = env.clock.now();
  for (const Piece& piece : pieces) {
    const HeldStream* stream = held_stream_of(*held, piece.number);
    std::uint64_t reach = stream ? stream->reach : 0;
    auto next = static_cast<std::uint32_t>(stream ? stream->chunks.size() + 1 : 1);
    if (reach >= piece.bytes) continue;
    // Noted before the first chunk goes, so that a chunk the service kept is never forgotten here.
    live.recordings.note_live(request.recording_id);

    while (reach < piece.bytes) {
      if (!budget_left(env.clock, start)) return result;
      const std::uint64_t length = std::min(piece.bytes - reach, chunk_size);
      if (auto sent = send_file_chunk(wire, piece, next, reach, length, push_attempts); !sent) {
        result.failed = std::move(sent.error());
        return result;
      }
      reach += length;
      result.reach = sat_add(result.reach, length);
      ++result.sent;
      ++next;
    }
  }
  return result;
}

std::expected<void, std::string> abandon_live(const LiveRequest& request, Live& live, LiveEnv& env) {
  // First, so that whatever the service answers, the next upload takes the ordinary roads.
  live.recordings.forget_live(request.recording_id);

  auto target = target_of(request);
  if (!target) return std::unexpected(std::move(target.error()));
  auto client = build_http_client(env.http, env.stop);
  if (!client) return std::unexpected(std::move(client.error()));
  return drop_chunk_streams(Wire{*client, *target, env.sleeper});
}

}  // namespace ulvo::upload
