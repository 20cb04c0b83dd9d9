// The shell's task pools: one that grows a thread per waiting task up to its cap and queues beyond it (async
// command bodies), and a bounded one for blocking work that callers wait on.
#include <shell/loop.hpp>
#include <shell/thread_name.hpp>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace shell {
namespace {

// Threads are detached and share the pool's state, so a stopped pool never joins (or outlives) a running task.
class Pool {
 public:
  Pool(std::string thread_name, std::size_t thread_cap, std::size_t queue_cap)
      : s_(std::make_shared<State>()) {
    s_->name = std::move(thread_name);
    s_->thread_cap = thread_cap;
    s_->queue_cap = queue_cap;
  }

  enum class Submit { ok, stopped, full, no_thread };

  Submit submit(std::move_only_function<void()> job) {
    std::unique_lock lock(s_->mu);
    if (s_->stopped) return Submit::stopped;
    std::size_t busy = s_->threads - s_->idle;
    std::size_t free_threads = s_->thread_cap > busy ? s_->thread_cap - busy : 0;
    if (s_->queue.size() >= s_->queue_cap + free_threads) return Submit::full;
    s_->queue.push_back(std::move(job));
    if (s_->idle > 0) s_->cv.notify_one();
    if (s_->idle >= s_->queue.size()) return Submit::ok;
    if (s_->threads < s_->thread_cap) {
      ++s_->threads;
      try {
        std::thread([s = s_] { worker(s); }).detach();
      } catch (const std::system_error&) {
        --s_->threads;
        if (s_->threads == 0) {
          s_->queue.pop_back();
          return Submit::no_thread;
        }
      }
    }
    return Submit::ok;
  }

  void stop() {
    std::deque<std::move_only_function<void()>> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->stopped = true;
      dropped.swap(s_->queue);
      s_->cv.notify_all();
    }
    // Dropped jobs are destroyed here, outside the lock: a dropped command task rejects its call.
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<std::move_only_function<void()>> queue;
    std::string name;
    std::size_t thread_cap = 1, queue_cap = 0, threads = 0, idle = 0;
    bool stopped = false;
  };

  static void worker(std::shared_ptr<State> s) {
    set_thread_name(s->name);
    std::unique_lock lock(s->mu);
    while (true) {
      ++s->idle;
      // An idle thread leaves after a while so that a burst does not keep 64 threads forever.
      bool woke = s->cv.wait_for(lock, std::chrono::seconds(30), [&] { return s->stopped || !s->queue.empty(); });
      --s->idle;
      if (!woke || s->stopped) break;
      auto job = std::move(s->queue.front());
      s->queue.pop_front();
      lock.unlock();
      try {
        job();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ulvo: a task failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "ulvo: a task failed\n");
      }
      job = nullptr;
      lock.lock();
    }
    --s->threads;
  }

  std::shared_ptr<State> s_;
};

class ThreadPoolTasks final : public Tasks {
 public:
  ThreadPoolTasks(std::size_t spawn_cap, std::size_t blocking_cap, std::size_t blocking_queue_cap)
      : spawn_("ulvo-task", spawn_cap, SIZE_MAX / 2), blocking_("ulvo-blocking", blocking_cap, blocking_queue_cap) {}

  void spawn(std::move_only_function<void()> task) override {
    if (spawn_.submit(std::move(task)) != Pool::Submit::ok) {
      // Refused: the task is dropped unrun (its resolver, if any, rejects).
    }
  }

  Result<void> run_blocking_void(std::function<void()> fn) override {
    struct Wait {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::optional<std::string> error;
      void finish(std::optional<std::string> e) {
        std::lock_guard lock(mu);
        if (done) return;
        error = std::move(e);
        done = true;
        cv.notify_all();
      }
    };
    // Owned by the job alone: a job dropped unrun (the pool stopped) still wakes the waiter.
    struct Ticket {
      std::shared_ptr<Wait> wait;
      ~Ticket() {
        if (wait) wait->finish("the blocking pool has stopped");
      }
    };
    auto wait = std::make_shared<Wait>();
    auto ticket = std::make_shared<Ticket>();
    ticket->wait = wait;
    auto submitted = blocking_.submit([ticket = std::move(ticket), fn = std::move(fn)] {
      std::optional<std::string> error;
      try {
        fn();
      } catch (const std::exception& e) {
        error = e.what();
      } catch (...) {
        error = "the blocking call failed";
      }
      ticket->wait->finish(std::move(error));
    });
    switch (submitted) {
      case Pool::Submit::stopped: return fail("the blocking pool has stopped");
      case Pool::Submit::full: return fail("the blocking pool is full");
      case Pool::Submit::no_thread: return fail("the blocking pool could not start a thread");
      case Pool::Submit::ok: break;
    }
    std::unique_lock lock(wait->mu);
    wait->cv.wait(lock, [&] { return wait->done; });
    if (wait->error) return fail(*wait->error);
    return {};
  }

  void stop() override {
    spawn_.stop();
    blocking_.stop();
  }

 private:
  Pool spawn_;
  Pool blocking_;
};

}  // namespace

std::unique_ptr<Tasks> make_thread_pool_tasks(std::size_t spawn_cap, std::size_t blocking_cap,
                                              std::size_t blocking_queue_cap) {
  return std::make_unique<ThreadPoolTasks>(spawn_cap, blocking_cap, blocking_queue_cap);
}

}  // namespace shell
