/*
 * Runs posted functions one by one on the main thread until an exit code is set. Any thread may
 * post or ask for an exit; one mutex guards the queue, the code and the main thread's id, and a
 * condition variable wakes the loop.
 */
#include "queue_loop.hpp"

#include <cstdio>
#include <exception>

namespace shell::loopback {

QueueLoop::QueueLoop(std::function<void(int)> exit_noted)
    : main_(std::this_thread::get_id()), exit_noted_(std::move(exit_noted)) {}

bool QueueLoop::post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    queue_.push_back(std::move(fn));
  }
  cv_.notify_one();
  return true;
}

bool QueueLoop::on_main_thread() const {
  std::lock_guard lock(mu_);
  return std::this_thread::get_id() == main_;
}

void QueueLoop::exit(int code) {
  // Called before the lock is taken, so the callback may use the loop, and later requests are
  // noted too.
  if (exit_noted_) exit_noted_(code);
  {
    std::lock_guard lock(mu_);
    if (ended_ || exit_code_) return;  // the first request decides
    exit_code_ = code;
  }
  cv_.notify_one();
}

void QueueLoop::adopt_current_thread() {
  std::lock_guard lock(mu_);
  main_ = std::this_thread::get_id();
}

bool QueueLoop::exit_requested() const {
  std::lock_guard lock(mu_);
  return exit_code_.has_value();
}

int QueueLoop::run() {
  adopt_current_thread();
  while (true) {
    std::function<void()> fn;
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return exit_code_ || !queue_.empty(); });
      // An exit goes ahead of functions still queued.
      if (exit_code_) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      // Runs unlocked, so the function may itself post or ask for an exit.
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ulvo-loopback: a loop callback failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "ulvo-loopback: a loop callback failed\n");
    }
  }
  std::deque<std::function<void()>> dropped;
  int code;
  {
    std::lock_guard lock(mu_);
    // Set under the same lock as the swap, so a function is either refused by post or among those
    // dropped here.
    ended_ = true;
    code = *exit_code_;
    dropped.swap(queue_);
  }
  // Destroyed outside the lock: a dropped function may post or reject on its way out.
  dropped.clear();
  return code;
}

}  // namespace shell::loopback
