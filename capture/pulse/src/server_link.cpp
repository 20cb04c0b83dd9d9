/*
 * Turns a libpulse main loop by hand on the calling thread and makes its asynchronous operations
 * into waits with a deadline and a stop flag. connect() and finish() both rest on run_until(),
 * which calls iterate() in short slices until a condition holds. LoopWaker is the part for other
 * threads: it guards the loop's address with a lock so that a stop can break off a poll.
 */
#include "capture/pulse/server_link.hpp"

#include <algorithm>

#include <pulse/error.h>

namespace capture::pulse {

void LoopWaker::wake() noexcept {
  // Held during the wake-up too: the ServerLink destructor clears the pointer under this lock
  // before it frees the loop, so a late wake finds null.
  std::lock_guard lock(mutex_);
  if (loop_) pa_mainloop_wakeup(loop_);
}

void LoopWaker::set(pa_mainloop* loop) noexcept {
  std::lock_guard lock(mutex_);
  loop_ = loop;
}

ServerLink::ServerLink(std::shared_ptr<LoopWaker> waker, const char* client_name) : waker_(std::move(waker)) {
  loop_ = pa_mainloop_new();
  if (!loop_) return;
  context_ = pa_context_new(pa_mainloop_get_api(loop_), client_name);
  if (waker_) waker_->set(loop_);
}

ServerLink::~ServerLink() {
  // The context works through the loop's API, so it has to go before the loop.
  if (context_) {
    if (connected_) pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (waker_) waker_->set(nullptr);
  if (loop_) pa_mainloop_free(loop_);
}

bool ServerLink::iterate(std::chrono::milliseconds slice) {
  if (!loop_) return false;
  // A negative timeout would let the poll block without end, so it is raised to 0.
  slice = std::clamp(slice, std::chrono::milliseconds{0}, max_poll_slice);
  const auto usec = std::chrono::duration_cast<std::chrono::microseconds>(slice).count();
  if (pa_mainloop_prepare(loop_, static_cast<int>(usec)) < 0) return false;
  if (pa_mainloop_poll(loop_) < 0) return false;
  return pa_mainloop_dispatch(loop_) >= 0;
}

bool ServerLink::context_failed() const {
  if (!context_) return true;
  const pa_context_state_t state = pa_context_get_state(context_);
  return state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED;
}

std::string ServerLink::error_text() const {
  if (!context_) return "the sound server's client library could not start";
  return pa_strerror(pa_context_errno(context_));
}

WaitEnd ServerLink::run_until(const std::function<bool()>& done, Deadline deadline, const std::atomic<bool>* stop) {
  for (;;) {
    // Asked first, so a condition met in the last slice counts as done even when the deadline has
    // passed.
    if (done()) return WaitEnd::Done;
    if (stop && stop->load()) return WaitEnd::Stopped;
    if (context_failed()) return WaitEnd::Failed;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return WaitEnd::TimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    if (!iterate(std::min(left, max_poll_slice))) return WaitEnd::Failed;
  }
}

WaitEnd ServerLink::connect(Deadline deadline, const std::atomic<bool>* stop) {
  if (!context_) return WaitEnd::Failed;
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return WaitEnd::Failed;
  connected_ = true;
  return run_until([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; }, deadline, stop);
}

// Takes over the caller's reference, so a request can be passed in directly, null included. Done
// says only that the operation no longer runs; whether it succeeded is for its own callback to
// tell.
WaitEnd ServerLink::finish(pa_operation* operation, Deadline deadline, const std::atomic<bool>* stop) {
  if (!operation) return WaitEnd::Failed;
  const WaitEnd end = run_until(
      [operation] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, deadline, stop);
  // Keeps the callback from running later on data the caller may have given up by then.
  if (end != WaitEnd::Done) pa_operation_cancel(operation);
  pa_operation_unref(operation);
  return end;
}

}  // namespace capture::pulse
