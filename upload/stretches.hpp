#pragma once
// The completion of a recording that was pushed live: the service is told only what it lacks of each piece's
// chunk stream (and the head of an MP4 again), then joins the streams.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "upload/call.hpp"
#include "upload/live_link.hpp"
#include "upload/live_state.hpp"
#include "upload/pieces.hpp"

namespace ulvo::upload {

inline constexpr std::uint64_t DEFAULT_PART_SIZE = 8'388'608;  // the chunk size when the service gives no max
inline constexpr std::uint64_t HEAD_RESEND_SIZE = 262'144;

// HEAD_RESEND_SIZE for audio/mp4 and audio/x-m4a (the type before any ";", trimmed, any letter case), else 0:
// an MP4 writer rewrites its head when it finishes, an Ogg writer never does.
std::uint64_t head_resend_size(std::string_view content_type);

// {"mime":…,"streams":[{"bytes":N,"stream":S},…]}: compact, keys sorted, the pieces in list order.
std::string join_text(std::string_view mime, std::span<const Piece> pieces);

// Holds the live lock for the whole road. On success: the join's answer and the number of pieces. Refuses,
// before any chunk, to join streams that hold more of a piece than the local file has.
std::expected<LiveLink::Joined, std::string> finish_from_stretches(Call& call, Live& live, std::string_view query,
                                                                   std::span<const std::filesystem::path> paths);

// The upload's view of the process's live push.
class LiveRoad final : public LiveLink {
 public:
  explicit LiveRoad(std::shared_ptr<Live> live) : live_(std::move(live)) {}
  bool is_live(std::string_view recording_id) override { return live_->recordings.is_live(recording_id); }
  void forget_live(std::string_view recording_id) override { live_->recordings.forget_live(recording_id); }
  std::expected<Joined, std::string> finish_from_stretches(Call& call, std::string_view query,
                                                           std::span<const std::filesystem::path> paths) override {
    return upload::finish_from_stretches(call, *live_, query, paths);
  }

 private:
  std::shared_ptr<Live> live_;
};

}  // namespace ulvo::upload
