#pragma once
// Progress of one upload_recording call: the counter the roads write and the "ulvo://upload-reach" event the
// pages read. One running figure covers every piece of the recording.

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "upload/strict_json.hpp"

namespace ulvo::upload {

inline constexpr std::string_view upload_reach_event = "ulvo://upload-reach";

// Where the events go: every window of the application. A failed emission is the sink's to drop.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const Json& payload) noexcept = 0;
};

// Made once per upload_recording call. Only that call's task writes base and sent; they are atomic because
// the roads share the counter by reference.
struct ReachCounter {
  EventSink& events;
  std::string recording_id;
  std::uint64_t total = 0;  // 0: the total could not be measured, and no event is sent
  std::atomic<std::uint64_t> base{0};  // bytes of the pieces already done
  std::atomic<std::uint64_t> sent{0};  // bytes of the file now being sent that the service holds
};

// {"recordingId", "sent": min(total, base + sent), "total"}, in that order.
Json upload_reach_payload(const ReachCounter& counter);

// Sends the payload to every window; nothing when total is 0. Never fails.
void emit_upload_reach(ReachCounter& counter) noexcept;

// The file bytes covered by the parts `have` lists. 0, and parts whose offset is not below the total (or does
// not fit in 64 bits), count nothing; a part listed twice counts twice.
std::uint64_t sent_bytes(std::span<const std::uint32_t> have, std::uint64_t part_size, std::uint64_t total);

// max(1, ceil(size / part_size)) without overflow; part_size must not be 0.
std::uint64_t parts_needed(std::uint64_t size, std::uint64_t part_size);

}  // namespace ulvo::upload
