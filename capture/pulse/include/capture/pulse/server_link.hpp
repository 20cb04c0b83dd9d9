#pragma once
// One connection to the sound server: a pa_mainloop and a pa_context, made, used and freed on one thread.
// Every wait on it is bounded: the loop polls in slices of at most 200 ms, checks the caller's stop flag
// between slices, and gives up at a deadline. Another thread may only wake the loop, through LoopWaker.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/operation.h>

namespace capture::pulse {

// The part of a link that a stopping thread may touch. The loop is registered here while it exists; waking
// and freeing take the same mutex, so a stop can never wake a freed loop.
class LoopWaker {
 public:
  void wake() noexcept;

 private:
  friend class ServerLink;
  void set(pa_mainloop* loop) noexcept;

  std::mutex mutex_;
  pa_mainloop* loop_ = nullptr;
};

enum class WaitEnd { Done, Stopped, TimedOut, Failed };

inline constexpr std::chrono::milliseconds max_poll_slice{200};

class ServerLink {
 public:
  using Deadline = std::chrono::steady_clock::time_point;

  // waker may be null when no other thread needs to wake this loop.
  explicit ServerLink(std::shared_ptr<LoopWaker> waker, const char* client_name = "Ulvo");
  ~ServerLink();
  ServerLink(const ServerLink&) = delete;
  ServerLink& operator=(const ServerLink&) = delete;

  // Connects without spawning a server (libpulse finds it: PULSE_SERVER, then the runtime folder) and
  // waits for READY. Failed leaves the server's text in error_text().
  WaitEnd connect(Deadline deadline, const std::atomic<bool>* stop);
  // Runs the loop until done() answers true. Failed when the context fails meanwhile.
  WaitEnd run_until(const std::function<bool()>& done, Deadline deadline, const std::atomic<bool>* stop);
  // Runs the loop until the operation is no longer running, then releases it. A null operation (the call
  // was refused at once) is Failed.
  WaitEnd finish(pa_operation* operation, Deadline deadline, const std::atomic<bool>* stop);
  // One poll of at most `slice` (cut to 200 ms) and the dispatch of what it found. False when the loop
  // can no longer run.
  bool iterate(std::chrono::milliseconds slice);

  bool context_failed() const;
  std::string error_text() const;  // pa_strerror of the context's last error
  pa_context* context() const { return context_; }

 private:
  std::shared_ptr<LoopWaker> waker_;
  pa_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool connected_ = false;
};

}  // namespace capture::pulse
