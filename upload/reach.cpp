#include "upload/reach.hpp"

#include <algorithm>

#include "upload/checked_math.hpp"

namespace ulvo::upload {

Json upload_reach_payload(const ReachCounter& counter) {
  std::uint64_t held = sat_add(counter.base.load(), counter.sent.load());
  Json payload = Json::object();
  payload["recordingId"] = counter.recording_id;
  payload["sent"] = std::min(counter.total, held);
  payload["total"] = counter.total;
  return payload;
}

void emit_upload_reach(ReachCounter& counter) noexcept {
  if (counter.total == 0) return;
  try {
    counter.events.emit(upload_reach_event, upload_reach_payload(counter));
  } catch (...) {
    // Progress is a courtesy to the page; the upload goes on without it.
  }
}

std::uint64_t sent_bytes(std::span<const std::uint32_t> have, std::uint64_t part_size, std::uint64_t total) {
  std::uint64_t covered = 0;
  for (std::uint32_t n : have) {
    if (n == 0) continue;
    auto offset = checked_mul(std::uint64_t{n} - 1, part_size);
    if (!offset || *offset >= total) continue;
    covered = sat_add(covered, std::min(part_size, total - *offset));
  }
  return covered;
}

std::uint64_t parts_needed(std::uint64_t size, std::uint64_t part_size) {
  // (size + part_size - 1) / part_size would wrap for sizes near the top of the range.
  std::uint64_t needed = size / part_size + (size % part_size != 0 ? 1 : 0);
  return std::max<std::uint64_t>(1, needed);
}

}  // namespace ulvo::upload
