/*
 * Checks a loop that runs posted functions on one thread until an exit is requested. Functions and
 * exit requests are queued before run() here, so the order is fixed and no test has to wait.
 */
#include "queue_loop.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace shell::loopback {
namespace {

TEST(QueueLoop, RunsPostedFunctionsInOrderUntilTheFirstExit) {
  std::vector<int> exits;
  QueueLoop loop([&](int code) { exits.push_back(code); });
  std::vector<int> ran;
  loop.post([&] { ran.push_back(1); });
  loop.post([&] { throw std::runtime_error("a failing callback"); });  // caught; the loop goes on
  loop.post([&] {
    ran.push_back(2);
    EXPECT_TRUE(loop.on_main_thread());
    loop.exit(7);
    loop.exit(9);  // too late: the first request decides
  });
  loop.post([&] { ran.push_back(3); });  // after the exit request: dropped unrun
  EXPECT_EQ(loop.run(), 7);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  // The hook hears of both requests, though run() returns only the first code.
  EXPECT_EQ(exits, (std::vector<int>{7, 9}));
  EXPECT_FALSE(loop.post([] {}));
}

TEST(QueueLoop, DroppedFunctionsAreDestroyedAndOtherThreadsAreNotMain) {
  QueueLoop loop(nullptr);
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watch = token;
  // Starts as true so that the check below fails unless the thread really wrote false.
  bool elsewhere_main = true;
  std::thread other([&] {
    elsewhere_main = loop.on_main_thread();
    // The move leaves the queued function as the token's only owner, so the token expires once the
    // loop destroys that function.
    loop.post([t = std::move(token)] {});
    loop.exit(0);
  });
  other.join();
  EXPECT_FALSE(elsewhere_main);
  EXPECT_EQ(loop.run(), 0);
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace shell::loopback
