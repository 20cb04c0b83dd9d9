#include "upload/live_state.hpp"

#include <algorithm>

namespace ulvo::upload {

// A ticket lock: the ticket fixes the place in the queue, so a completion that asked before later pushes
// runs before them.
LiveLock::Hold LiveLock::acquire() {
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  if (ticket != serving_) {
    ++waiting_;
    turn_.wait(lock, [&] { return serving_ == ticket; });
    --waiting_;
  }
  return Hold(this);
}

void LiveLock::release() {
  {
    std::lock_guard lock(mutex_);
    ++serving_;
  }
  turn_.notify_all();
}

std::size_t LiveLock::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

void LiveRecordings::note_live(std::string_view id) {
  std::lock_guard lock(mutex_);
  if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return;
  ids_.emplace_back(id);
  while (ids_.size() > LIVE_RECORDINGS_LIMIT) ids_.pop_front();
}

void LiveRecordings::forget_live(std::string_view id) {
  std::lock_guard lock(mutex_);
  std::erase(ids_, id);
}

bool LiveRecordings::is_live(std::string_view id) const {
  std::lock_guard lock(mutex_);
  return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

}  // namespace ulvo::upload
