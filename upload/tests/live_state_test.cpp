// The process's live list and lock, and the pure rules of the completion from stretches.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "upload/live_state.hpp"
#include "upload/tests/bounded_wait.hpp"
#include "upload/stretches.hpp"

namespace ulvo::upload {
namespace {

using testing::within_30s;

// Each case acts on a list of its own, then is checked from both sides: ids that must still be
// live and ids that must be gone.
TEST(LiveRecordings, KeepsTwentyIdsOldestFirstComparedByteForByte) {
  struct Case {
    std::string name;
    std::function<void(LiveRecordings&)> act;
    std::vector<std::string> live;
    std::vector<std::string> not_live;
  } cases[] = {
      {"21 distinct ids: the first goes",
       [](LiveRecordings& r) {
         // With room for 20, the 21st note pushes out r1 alone, so r2 is still there.
         for (int i = 1; i <= 21; ++i) r.note_live("r" + std::to_string(i));
       },
       {"r2", "r21"}, {"r1"}},
      {"noting again keeps the place: the renoted id is still the oldest",
       [](LiveRecordings& r) {
         for (int i = 1; i <= 20; ++i) r.note_live("r" + std::to_string(i));
         // The list is full here, and r1 is already in it. Had this moved r1 to the young end, r21
         // would push out r2 instead.
         r.note_live("r1");
         r.note_live("r21");
       },
       {"r2", "r20", "r21"}, {"r1"}},
      {"letter case makes two ids", [](LiveRecordings& r) { r.note_live("R1"); }, {"R1"}, {"r1"}},
      {"forgetting removes the id, and an absent one changes nothing",
       [](LiveRecordings& r) {
         r.note_live("a");
         r.note_live("b");
         // The second note of "a" must not leave a copy that outlives the single forget_live
         // below.
         r.note_live("a");
         r.forget_live("a");
         r.forget_live("zzz");
       },
       {"b"}, {"a"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveRecordings recordings;
    c.act(recordings);
    for (const auto& id : c.live) EXPECT_TRUE(recordings.is_live(id)) << id;
    for (const auto& id : c.not_live) EXPECT_FALSE(recordings.is_live(id)) << id;
  }
}

TEST(LiveLock, ServesItsWaitersInTheOrderTheyAsked) {
  LiveLock lock;
  std::mutex order_mutex;
  std::vector<int> order;
  // Declared last, so destroyed first: if an assertion ends the test early, these futures join
  // their threads while lock, order_mutex and order still exist.
  std::vector<std::future<void>> waiters;
  {
    // Held during the whole loop so that each thread has to queue. The holder itself does not
    // count as waiting.
    LiveLock::Hold first = lock.acquire();
    EXPECT_EQ(lock.waiting(), 0u);
    for (int i = 1; i <= 4; ++i) {
      // The future must be kept: a discarded std::async future blocks until its task ends, which
      // cannot happen while first is held. i is captured by value because the loop goes on
      // changing it.
      waiters.push_back(std::async(std::launch::async, [&, i] {
        LiveLock::Hold hold = lock.acquire();
        std::lock_guard guard(order_mutex);
        order.push_back(i);
      }));
      // The next waiter asks only once this one is queued.
      ASSERT_TRUE(within_30s([&] { return lock.waiting() == static_cast<std::size_t>(i); }));
    }
  }  // released here
  // Joins all four threads, so order can be read below without its mutex.
  for (auto& w : waiters) w.get();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(lock.waiting(), 0u);

  // A moved hold releases once.
  {
    // Both destructors run at the brace, b's first, yet only b still owns the lock.
    LiveLock::Hold a = lock.acquire();
    LiveLock::Hold b = std::move(a);
  }
  auto again = std::async(std::launch::async, [&] { LiveLock::Hold h = lock.acquire(); });
  EXPECT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// The type is what stands before the first semicolon, without outer blanks and in any letter case:
// " AUDIO/X-M4A ;x" matches, while "audio/mp4x" and ";audio/mp4" do not.
TEST(HeadResendSize, OnlyMp4HeadsAreSentAgain) {
  struct Case {
    std::string type;
    std::uint64_t size;
  } cases[] = {
      {"audio/mp4", HEAD_RESEND_SIZE},
      {" AUDIO/X-M4A ;x", HEAD_RESEND_SIZE},
      {"audio/mp4;codecs=mp4a.40.2", HEAD_RESEND_SIZE},
      {"Audio/MP4; codecs=mp4a.40.2", HEAD_RESEND_SIZE},
      {"\taudio/mp4\t", HEAD_RESEND_SIZE},
      {"audio/ogg", 0},
      {"audio/mp4x", 0},
      {"", 0},
      {"audio/mp 4", 0},
      {";audio/mp4", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(head_resend_size(c.type), c.size) << "[" << c.type << "]";
  EXPECT_EQ(HEAD_RESEND_SIZE, 262'144u);
}

// The mime text is kept as given, with its quotes escaped. File names stay out, and a piece of 0
// bytes is still listed.
TEST(JoinText, ListsThePiecesInOrderWithSortedKeys) {
  std::vector<Piece> one{{"r.ogg", 0, 1000}};
  EXPECT_EQ(join_text("audio/mp4", one), R"({"mime":"audio/mp4","streams":[{"bytes":1000,"stream":0}]})");
  std::vector<Piece> three{{"r.ogg", 0, 5}, {"1.m4a", 1, 7}, {"2.m4a", 2, 0}};
  EXPECT_EQ(join_text("Audio/MP4; codecs=\"x\"", three),
            R"({"mime":"Audio/MP4; codecs=\"x\"","streams":[{"bytes":5,"stream":0},{"bytes":7,"stream":1},)"
            R"({"bytes":0,"stream":2}]})");
}

}  // namespace
}  // namespace ulvo::upload
