#pragma once
// The two things the live push shares with the upload for the life of the process: the lock that keeps pushes
// and the completion from stretches apart, and the short list of recordings that have chunk streams on the
// service. Nothing here is stored: after a restart no recording is live.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace ulvo::upload {

inline constexpr std::uint64_t LIVE_CHUNK_LIMIT = 1'048'576;
inline constexpr std::chrono::seconds LIVE_PUSH_BUDGET{59};
inline constexpr std::size_t LIVE_RECORDINGS_LIMIT = 20;

// One holder at a time, served in the order they asked. It is held across network waits, so a waiter blocks
// its own pool thread; every holder's work ends within its time-outs or on stop, so every wait ends.
class LiveLock {
 public:
  class Hold {
   public:
    Hold(Hold&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)) {}
    Hold& operator=(Hold&&) = delete;
    Hold(const Hold&) = delete;
    ~Hold() {
      if (lock_) lock_->release();
    }

   private:
    friend class LiveLock;
    explicit Hold(LiveLock* lock) : lock_(lock) {}
    LiveLock* lock_;
  };

  Hold acquire();
  // Callers queued behind the holder.
  std::size_t waiting() const;

 private:
  void release();

  mutable std::mutex mutex_;
  std::condition_variable turn_;
  std::uint64_t next_ticket_ = 0;
  std::uint64_t serving_ = 0;
  std::size_t waiting_ = 0;
};

// At most LIVE_RECORDINGS_LIMIT ids, oldest first, compared byte for byte. Its mutex is held only inside
// these three calls, never across a wait, and always taken after the LiveLock when both are held.
class LiveRecordings {
 public:
  // An id already present keeps its place; a new one is appended, and the oldest go beyond the limit.
  void note_live(std::string_view id);
  void forget_live(std::string_view id);
  bool is_live(std::string_view id) const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> ids_;
};

// One per process.
struct Live {
  LiveLock lock;
  LiveRecordings recordings;
};

}  // namespace ulvo::upload
