#pragma once
// The test host's main loop: a queue of functions that the main thread runs one at a time until an exit is
// asked for. Functions still queued when the loop ends are dropped unrun (a dropped command rejects).
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <shell/loop.hpp>

namespace shell::loopback {

class QueueLoop final : public MainLoop {
 public:
  // exit_noted runs (on the asking thread) for every exit request; the backend logs it.
  explicit QueueLoop(std::function<void(int)> exit_noted);

  bool post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;

  // Binds the loop to the calling thread (the one that builds the app and later runs the loop).
  void adopt_current_thread();
  // Runs queued functions on the calling thread until exit(); answers the first exit code asked for.
  int run();
  bool exit_requested() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::optional<int> exit_code_;
  bool ended_ = false;
  std::thread::id main_;
  std::function<void(int)> exit_noted_;
};

}  // namespace shell::loopback
