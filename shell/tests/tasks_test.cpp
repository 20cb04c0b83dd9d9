// The shell's thread pools: growth, the cap, the blocking pool's bounds and its refusals.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <shell/loop.hpp>

namespace shell {
namespace {

// Counts tasks that are inside their body at once; each waits (bounded) until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  // inside goes up and down, most keeps its peak, and finished only grows; mu guards them while
  // tasks run.
  int inside = 0, most = 0, finished = 0;
  bool open = false;

  void enter() {
    std::unique_lock lock(mu);
    ++inside;
    most = std::max(most, inside);
    cv.notify_all();
    // The predicate is checked before sleeping, so a task that enters after release() passes
    // straight through. After ten seconds the task goes on as if released, so a failing test
    // cannot hang on it.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return open; });
    --inside;
    ++finished;
    cv.notify_all();
  }
  bool wait_inside(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return inside >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
  bool wait_finished(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return finished >= n; });
  }
};

TEST(Tasks, GrowsPerWaitingTaskSoLongTasksDoNotStarveShortOnes) {
  auto tasks = make_thread_pool_tasks();
  auto gate = std::make_shared<Gate>();
  // Each task holds its own shared_ptr, so the gate outlives a test body that ends before its
  // tasks do.
  for (int i = 0; i < 12; ++i) tasks->spawn([gate] { gate->enter(); });
  // All twelve block at once: a pool that did not grow would never get here.
  EXPECT_TRUE(gate->wait_inside(12));
  std::atomic<bool> quick{false};
  tasks->spawn([&] { quick = true; });
  // Polls for about five seconds, less than the gate's ten, so the quick task has to run while the
  // twelve are still blocked.
  for (int i = 0; i < 1000 && !quick; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(quick);
  gate->release();
  EXPECT_TRUE(gate->wait_finished(12));
}

TEST(Tasks, QueuesBeyondTheCap) {
  auto tasks = make_thread_pool_tasks(/*spawn_cap=*/3);
  auto gate = std::make_shared<Gate>();
  for (int i = 0; i < 7; ++i) tasks->spawn([gate] { gate->enter(); });
  EXPECT_TRUE(gate->wait_inside(3));
  // Gives a wrongly started fourth task time to enter, which would raise most to 4.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  gate->release();
  EXPECT_TRUE(gate->wait_finished(7));
  // All seven tasks have left the gate by now, so most no longer changes and can be read without
  // the lock.
  EXPECT_EQ(gate->most, 3);
}

TEST(Tasks, RunBlocking) {
  auto tasks = make_thread_pool_tasks(4, /*blocking_cap=*/1, /*blocking_queue_cap=*/1);
  auto value = tasks->run_blocking<int>([] { return 41 + 1; });
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, 42);
  // An exception thrown in the call does not reach the caller as one; its what() text comes back
  // as the error.
  EXPECT_EQ(tasks->run_blocking<int>([]() -> int { throw std::runtime_error("disk gone"); }).error().text, "disk gone");

  // One thread busy and room for one waiter: of two more calls one waits and one is refused at once.
  auto gate = std::make_shared<Gate>();
  // run_blocking holds its caller until the work is done, so the call that fills the single thread
  // needs a thread of its own. Waiting for it to be inside the gate makes sure it occupies the
  // worker and not the queue slot.
  std::thread busy([&] { (void)tasks->run_blocking<void>([gate] { gate->enter(); }); });
  ASSERT_TRUE(gate->wait_inside(1));
  std::atomic<int> returned{0};
  Result<void> a, b;
  std::thread ta([&] { a = tasks->run_blocking<void>([] {}); ++returned; });
  std::thread tb([&] { b = tasks->run_blocking<void>([] {}); ++returned; });
  for (int i = 0; i < 1000 && returned == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Exactly one call is back while the gate is closed: the refused one. The other still sits in
  // the queue.
  EXPECT_EQ(returned, 1);
  gate->release();
  busy.join();
  ta.join();
  tb.join();
  // Either thread may win the queue slot, so the test asks only that one succeeded and the other
  // failed, then reads the text from the one that failed.
  EXPECT_NE(a.has_value(), b.has_value());
  EXPECT_EQ((a ? b : a).error().text, "the blocking pool is full");

  tasks->stop();
  EXPECT_EQ(tasks->run_blocking<void>([] {}).error().text, "the blocking pool has stopped");
  std::atomic<bool> ran{false};
  // After stop() a spawned task is dropped without a report, unlike a blocking call, which returns
  // an error.
  tasks->spawn([&] { ran = true; });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(ran);
}

TEST(Tasks, AWaiterWakesWhenStopDropsItsQueuedCall) {
  auto tasks = make_thread_pool_tasks(4, /*blocking_cap=*/1, /*blocking_queue_cap=*/4);
  auto gate = std::make_shared<Gate>();
  std::thread busy([&] { (void)tasks->run_blocking<void>([gate] { gate->enter(); }); });
  ASSERT_TRUE(gate->wait_inside(1));
  Result<void> queued = fail("not yet");
  std::thread waiter([&] { queued = tasks->run_blocking<void>([] {}); });
  // Gives the waiter time to get into the queue. If stop() came first, the call would be refused
  // with the same text.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  tasks->stop();
  // The gate is still closed here, so the join shows that stop() itself wakes the waiter, not a
  // worker coming free.
  waiter.join();
  EXPECT_EQ(queued.error().text, "the blocking pool has stopped");
  gate->release();
  busy.join();
}

}  // namespace
}  // namespace shell
