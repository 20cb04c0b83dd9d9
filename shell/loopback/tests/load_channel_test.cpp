/*
 * Exercises the message queue between a page load and the stream that reads it. deliver() numbers
 * messages from 1, wait_after() returns those above the id the reader names, or waits for one up
 * to a time limit, and note_sent() records what went out. Most tests pass a zero wait, so they
 * read what is queued without blocking.
 */
#include "load_channel.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace shell::loopback {
namespace {

using std::chrono::milliseconds;

std::vector<std::string> texts(const LoadChannel::Batch& b) {
  std::vector<std::string> out;
  for (const auto& [id, text] : b.messages) out.push_back(text);
  return out;
}

TEST(LoadChannel, QueuesUntilAStreamComesAndResendsAfterTheLastIdSeen) {
  LoadChannel ch("load", "main");
  ch.deliver("a");
  ch.deliver("b");
  ch.deliver("c");
  auto first = ch.wait_after(0, milliseconds(0));
  ASSERT_EQ(texts(first), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(first.messages.front().first, 1u);
  EXPECT_EQ(first.messages.back().first, 3u);
  // A reconnect that names id 2 gets only what came after it.
  ch.deliver("d");
  // Id 3 was handed out before but the reader names 2, so "c" comes again: taking a batch does not
  // remove it from the queue.
  EXPECT_EQ(texts(ch.wait_after(2, milliseconds(0))), (std::vector<std::string>{"c", "d"}));
  EXPECT_TRUE(ch.wait_after(4, milliseconds(0)).messages.empty());
}

TEST(LoadChannel, AWaitingStreamWakesForANewMessage) {
  LoadChannel ch("load", "main");
  std::thread later([&] {
    std::this_thread::sleep_for(milliseconds(20));
    ch.deliver("late");
  });
  // The 5 seconds are only an upper limit. The result is the same if the message arrives before
  // the wait begins.
  auto batch = ch.wait_after(0, milliseconds(5000));
  later.join();
  EXPECT_EQ(texts(batch), (std::vector<std::string>{"late"}));
}

TEST(LoadChannel, TheQueueIsBoundedAndDropsTheOldest) {
  LoadChannel ch("load", "main", 3);
  for (const char* m : {"1", "2", "3", "4", "5"}) ch.deliver(m);
  // With room for 3, messages 1 and 2 have been pushed out by the time 4 and 5 are queued.
  auto batch = ch.wait_after(0, milliseconds(0));
  EXPECT_EQ(texts(batch), (std::vector<std::string>{"3", "4", "5"}));
  EXPECT_EQ(batch.messages.front().first, 3u);  // ids stay those of delivery
  EXPECT_EQ(ch.lost(), 2u);                      // neither was ever taken by a stream
  // Taken messages make room without counting as lost.
  ch.deliver("6");
  EXPECT_EQ(ch.lost(), 2u);
}

TEST(LoadChannel, ClosingLetsAStreamFinishWhatWasQueued) {
  LoadChannel ch("load", "main");
  ch.deliver("answer");
  EXPECT_FALSE(ch.drained());
  ch.close();
  ch.deliver("after close");  // ignored
  auto batch = ch.wait_after(0, milliseconds(0));
  // The channel is closed already, but a batch that still carries messages does not say so; only
  // the empty one after id 1 does.
  EXPECT_FALSE(batch.closed);
  EXPECT_EQ(texts(batch), (std::vector<std::string>{"answer"}));
  ch.note_sent(batch.messages.back().first);
  EXPECT_TRUE(ch.drained());
  EXPECT_TRUE(ch.wait_after(1, milliseconds(0)).closed);
}

}  // namespace
}  // namespace shell::loopback
