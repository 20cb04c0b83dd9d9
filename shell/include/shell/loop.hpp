#pragma once
// The main loop, the task pools and the clock. Backends supply the loop and the clock; the task pools are the
// shell's own unless a backend replaces them (the fake backend runs tasks by hand).
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include <shell/json.hpp>

namespace shell {

class MainLoop {
 public:
  virtual ~MainLoop() = default;
  // Runs fn on the main thread inside the loop. Any thread. False when the loop has ended (fn is dropped).
  // Functions posted before the loop runs wait for it.
  virtual bool post(std::function<void()> fn) = 0;
  virtual bool on_main_thread() const = 0;
  // Asks the loop to end with code. Any thread.
  virtual void exit(int code) = 0;
};

// Async command bodies run on spawn(): the pool grows by one thread per waiting task up to 64 threads and
// queues beyond that. run_blocking() runs a function on the bounded blocking pool and waits for it; it
// fails when that pool refuses (stopped, or its queue is full) or the function throws.
class Tasks {
 public:
  virtual ~Tasks() = default;
  // A refused task (after stop()) is dropped unrun. Move-only, so a task can own the call's Resolver.
  virtual void spawn(std::move_only_function<void()> task) = 0;
  virtual Result<void> run_blocking_void(std::function<void()> fn) = 0;
  // Refuse new tasks from now on; running ones are not joined.
  virtual void stop() = 0;

  template <class R>
  Result<R> run_blocking(std::function<R()> fn) {
    if constexpr (std::is_void_v<R>) {
      return run_blocking_void(std::move(fn));
    } else {
      std::optional<R> out;
      auto done = run_blocking_void([&] { out.emplace(fn()); });
      if (!done) return std::unexpected(done.error());
      return std::move(*out);
    }
  }
};

// The shell's thread pools. spawn_cap: most task threads; blocking_cap: most blocking threads;
// blocking_queue_cap: most blocking calls waiting for a thread.
std::unique_ptr<Tasks> make_thread_pool_tasks(std::size_t spawn_cap = 64, std::size_t blocking_cap = 16,
                                              std::size_t blocking_queue_cap = 256);

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
};

// How long a thread waits for the main thread before the operation counts as failed.
inline constexpr std::chrono::seconds main_thread_wait{10};

}  // namespace shell
