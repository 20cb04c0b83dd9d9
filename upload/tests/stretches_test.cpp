// upload_recording for a recording that was pushed live: the completion from its stretches, its fallback to the
// ordinary roads, and the lock it shares with the pushes. Every success is byte-identical on the fake.

#include <future>
#include <map>
#include <set>

#include "upload/tests/live_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

using Chunk = LiveFlow::Chunk;
using Chunks = std::vector<Chunk>;
constexpr std::size_t M = 1'048'576;
const std::string query_tail = "/audio/chunks/join?interruptions=2&durationSec=61.5&client=c";

class Stretches : public LiveFlow {
 public:
  // Every stream's accepted chunks carry the numbers 1, 2, 3 … once each (resent heads aside).
  ::testing::AssertionResult numbered_once(const Chunks& all, const std::set<std::uint32_t>& resent = {}) const {
    std::map<std::uint32_t, std::uint32_t> last;
    for (const Chunk& c : accepted(all)) {
      if (resent.contains(c.number) && c.number <= last[c.stream]) continue;
      if (c.number != last[c.stream] + 1) {
        return ::testing::AssertionFailure() << "chunk " << c << " after " << last[c.stream];
      }
      last[c.stream] = c.number;
    }
    return ::testing::AssertionSuccess();
  }
  // The last logged request of the route; an empty entry when there is none.
  LogEntry last_of(const std::string& route) const {
    auto log = fake->log();
    for (auto it = log.rbegin(); it != log.rend(); ++it) {
      if (it->route == route) return *it;
    }
    return {};
  }
};

TEST_F(Stretches, SendsOnlyTheTailThenJoins) {
  auto path = file("recordings/r1.ogg", 2'621'440);
  ASSERT_EQ(push(path)->sent, 3u);
  append(path, 1'500'000);
  const std::size_t from = fake->log().size();

  auto result = complete(request(path));
  EXPECT_EQ(result_json(result), R"({"bytes":4121440,"status":"uploaded"})");
  EXPECT_EQ(routes_from(from), (std::vector<std::string>{"POST chunks-open", "PUT chunk-put", "POST join"}));
  EXPECT_EQ(chunks(from), (Chunks{{0, 4, 1'500'000, 200}}));
  EXPECT_TRUE(last_of("join").target.ends_with(query_tail)) << last_of("join").target;
  EXPECT_TRUE(numbered_once(chunks()));
  EXPECT_TRUE(same_bytes(stored(), contents(path)));
  EXPECT_FALSE(is_live());
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_TRUE(events.events.empty());  // the road tells no progress
}

TEST_F(Stretches, TheTailGoesInChunksOfTheServicesMaxOrEightMebibytes) {
  struct Case {
    std::uint64_t max;
    std::size_t size;
    std::vector<std::size_t> lengths;
  } cases[] = {
      {0, 20 * M, {8 * M, 8 * M, 4 * M}},
      {M, 3 * M + 5, {M, M, M, 5}},
      {16 * M, 18 * M, {16 * M, 2 * M}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    fake->reset();
    take_chunks_up_to(c.max);
    auto path = file("recordings/r1.ogg", c.size);
    state->recordings.note_live("r1");  // live, with nothing on the service

    EXPECT_EQ(result_json(complete(request(path))), R"({"bytes":)" + std::to_string(c.size) + R"(,"status":"uploaded"})");
    Chunks want;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) want.push_back({0, static_cast<std::uint32_t>(i + 1), c.lengths[i], 200});
    EXPECT_EQ(chunks(), want);
    EXPECT_EQ(logged("join"), 1u);
    EXPECT_TRUE(same_bytes(stored(), contents(path)));
  }
}

TEST_F(Stretches, AnMp4SendsTheChunksOfItsHeadAgain) {
  struct Case {
    std::string mime;
    std::size_t chunk;  // the service's max while pushing: the held chunks' size
    std::size_t size;
    Chunks resent;
  } cases[] = {
      {"audio/mp4", 300'000, 900'000, {{0, 1, 300'000, 200}}},
      {"Audio/MP4; codecs=mp4a.40.2", 100'000, 400'000,
       {{0, 1, 100'000, 200}, {0, 2, 100'000, 200}, {0, 3, 100'000, 200}}},
      {"audio/ogg", 100'000, 400'000, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mime);
    fake->reset();
    take_chunks_up_to(c.chunk);
    auto path = file("recordings/r1.ogg", c.size);
    ASSERT_TRUE(push(path));
    overwrite_head(path, 100 * 1024);  // the writer's head, rewritten at the finish
    const std::size_t from = fake->log().size();

    auto req = request(path);
    req.mime = c.mime;
    ASSERT_TRUE(complete(req));
    EXPECT_EQ(chunks(from), c.resent);
    if (c.resent.empty()) {
      // An Ogg writer never goes back to its head, so nothing is sent again: the service keeps what it had.
      EXPECT_FALSE(same_bytes(stored(), contents(path)));
    } else {
      EXPECT_TRUE(same_bytes(stored(), contents(path)));
      EXPECT_EQ(fake->audio("r1", 0)->content_type, c.mime);
    }
  }
}

TEST_F(Stretches, AFailedRoadWritesItsLineThenTakesTheOrdinaryRoad) {
  struct Case {
    std::string name;
    std::function<std::filesystem::path(Stretches&)> arrange;  // the recording to upload
    std::string line;          // the whole line, or its start when `prefix`
    bool prefix;
    std::vector<std::string> routes;  // of the upload
  } cases[] = {
      {"stale: the service holds more than the file",
       [](Stretches& t) {
         auto path = t.file("recordings/r1.ogg", 3'000'000);
         EXPECT_TRUE(t.push(path));
         return t.file("recordings/r1.ogg", 2'000'000, 77);  // a new recording under the same name
       },
       "upload failed: the service holds 3000000 bytes of {path}, which has 2000000", false,
       {"POST chunks-open", "PUT audio-put"}},
      {"a merged file has no stream",
       [](Stretches& t) {
         t.file("recordings/segments/r1/merged.m4a", 4000, 5);
         t.state->recordings.note_live("r1");
         return t.file("recordings/r1.ogg", 3000);
       },
       "upload failed: {merged} has no stretch stream", false, {"PUT audio-put"}},
      {"holdings answered 200 nope",
       [](Stretches& t) {
         auto path = t.file("recordings/r1.ogg", 3000);
         EXPECT_TRUE(t.push(path));
         t.on("POST", "chunks-open", FakeStatus{200, "nope"});
         return path;
       },
       "upload failed: the answer about stretches was not readable: ", true, {"POST chunks-open", "PUT audio-put"}},
      {"the join answered 500 three times",
       [](Stretches& t) {
         auto path = t.file("recordings/r1.ogg", 3000);
         EXPECT_TRUE(t.push(path));
         t.on("POST", "join", FakeStatus{500, "boom"});
         return path;
       },
       "upload failed: HTTP 500 Internal Server Error: boom (after 3 attempts)", false,
       {"POST chunks-open", "POST join", "POST join", "POST join", "PUT audio-put"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    lines.lines.clear();
    std::filesystem::remove_all(dir.path() / "recordings");
    auto path = c.arrange(*this);
    const std::size_t from = fake->log().size();

    auto result = complete(request(path));
    ASSERT_TRUE(result) << result.error();
    std::string line = c.line;
    if (auto at = line.find("{path}"); at != std::string::npos) line.replace(at, 6, path.string());
    if (auto at = line.find("{merged}"); at != std::string::npos) {
      line.replace(at, 8, (dir.path() / "recordings/segments/r1/merged.m4a").string());
    }
    ASSERT_EQ(lines.lines.size(), 1u);
    const std::string lead = "ulvo: finishing r1 from stretches failed: ";
    if (c.prefix) {
      EXPECT_TRUE(lines.lines[0].starts_with(lead + line)) << lines.lines[0];
    } else {
      EXPECT_EQ(lines.lines[0], lead + line + "\n");
    }
    EXPECT_EQ(routes_from(from), c.routes);
    EXPECT_FALSE(is_live());
    std::string sent = c.name.starts_with("a merged") ? contents(dir.path() / "recordings/segments/r1/merged.m4a")
                                                      : contents(path);
    EXPECT_TRUE(same_bytes(stored(), sent));
  }
}

TEST_F(Stretches, ATailChunkCutOnceIsSentAgainAfterFourSeconds) {
  auto path = file("recordings/r1.ogg", 2'621'440);
  ASSERT_TRUE(push(path));
  append(path, 700'000);
  fake->proxy()->add_rule({std::nullopt,
                           [](std::string_view line) { return line.find("/audio/chunks/0/4 ") != std::string_view::npos; },
                           Fire::Nth, 1, ProxyCut{64 * 1024}});
  ASSERT_TRUE(complete(request(path)));
  EXPECT_EQ(time.waits(), std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(4000)});
  EXPECT_TRUE(same_bytes(stored(), contents(path)));
}

TEST_F(Stretches, PiecesAreJoinedStreamByStreamThenAssembled) {
  auto path = file("recordings/r1.ogg", 1'200'000, 1);
  auto piece = file("recordings/segments/r1/1.m4a", 400'000, 2);
  ASSERT_EQ(push(path)->sent, 3u);
  append(piece, 50'000);
  on("POST", "pieces", FakeStatus{503, "later"});
  const std::size_t from = fake->log().size();

  // The join is done, the assembly is not: the call fails and the recording stays live.
  auto failed = complete(request(path));
  EXPECT_EQ(result_json(failed), "rejected: upload failed: HTTP 503 Service Unavailable: later (after 3 attempts)");
  EXPECT_EQ(routes_from(from), (std::vector<std::string>{"POST chunks-open", "PUT chunk-put", "POST join", "POST pieces",
                                                         "POST pieces", "POST pieces"}));
  EXPECT_EQ(last_of("join").body_length,
            std::string(R"({"mime":"audio/ogg","streams":[{"bytes":1200000,"stream":0},{"bytes":450000,"stream":1}]})").size());
  EXPECT_TRUE(is_live());

  // The next call runs the road again: nothing is missing, so no chunk, then the join and the assembly.
  fake->clear_rules();
  const std::size_t again = fake->log().size();
  EXPECT_EQ(result_json(complete(request(path))), R"({"bytes":1650000,"status":"uploaded"})");
  EXPECT_EQ(routes_from(again), (std::vector<std::string>{"POST chunks-open", "POST join", "POST pieces"}));
  EXPECT_TRUE(last_of("pieces").target.find("/audio/pieces?interruptions=2") != std::string::npos);
  EXPECT_TRUE(same_bytes(stored(), contents(path) + contents(piece)));
  EXPECT_FALSE(is_live());
}

// The lock: a push that holds it keeps the completion and other pushes waiting, in order.
TEST_F(Stretches, TheCompletionWaitsForARunningPush) {
  auto path = file("recordings/r1.ogg", 2'621'440);
  on("PUT", "chunk-put", FakeHold{"a"}, Fire::Nth, 2);
  auto a = std::async(std::launch::async, [&] { return push(path); });
  ASSERT_TRUE(wait_for_head("/audio/chunks/0/2 "));
  auto upload = std::async(std::launch::async, [&] { return complete(request(path)); });
  ASSERT_TRUE(within_30s([&] { return state->lock.waiting() == 1; }));
  EXPECT_EQ(logged("chunks-open"), 1u);  // nothing of the upload reached the service

  fake->release("a");
  EXPECT_EQ(live_json(a.get()), R"({"sent":3,"held":2621440,"before":0,"reach":2621440,"failed":null})");
  EXPECT_EQ(result_json(upload.get()), R"({"bytes":2621440,"status":"uploaded"})");

  // The upload asked for the holdings only after the push's last chunk was answered, and it saw that chunk:
  // it sent nothing more.
  auto log = fake->log();
  auto opening = std::find_if(log.rbegin(), log.rend(), [](const LogEntry& e) { return e.route == "chunks-open"; });
  auto last_chunk = std::find_if(log.rbegin(), log.rend(), [](const LogEntry& e) { return e.route == "chunk-put"; });
  EXPECT_GE(opening->arrived, last_chunk->answered);
  EXPECT_EQ(chunks().size(), 3u);
  EXPECT_TRUE(same_bytes(stored(), contents(path)));
}

TEST_F(Stretches, APushWaitsForTheRunningOneAndGoesOnFromItsChunks) {
  auto path = file("recordings/r1.ogg", 2'621'440);
  on("PUT", "chunk-put", FakeHold{"a"}, Fire::Nth, 2);
  auto a = std::async(std::launch::async, [&] { return push(path); });
  ASSERT_TRUE(wait_for_head("/audio/chunks/0/2 "));
  append(path, M);  // bytes A does not know of
  auto b = std::async(std::launch::async, [&] { return push(path); });
  ASSERT_TRUE(within_30s([&] { return state->lock.waiting() == 1; }));

  // Abandoning takes no lock: it answers while A holds it.
  auto abandon_req = live_request(path, "other");
  EXPECT_TRUE(abandon(abandon_req));

  fake->release("a");
  EXPECT_EQ(a.get()->sent, 3u);
  EXPECT_EQ(live_json(b.get()), R"({"sent":1,"held":3670016,"before":2621440,"reach":3670016,"failed":null})");
  EXPECT_TRUE(numbered_once(chunks()));
  EXPECT_EQ(chunks().size(), 4u);
  EXPECT_TRUE(same_bytes(held_stream(), contents(path)));
}

// Two hours of a meeting, pushed every 90 s with three faults on the way, then completed.
TEST_F(Stretches, TwoHoursOfPushesThenTheCompletion) {
  constexpr std::size_t growth = 540'000;  // 90 s at 6 kB/s
  auto path = file("recordings/r1.ogg", 0);
  Chunks all;
  for (int n = 1; n <= 80; ++n) {
    SCOPED_TRACE(n);
    append(path, growth, 1000 + n);
    if (n == 17) on("PUT", "chunk-put", FakeStatus{500, "hiccup"}, Fire::Nth, 1);
    if (n == 40) {
      fake->proxy()->add_rule({std::nullopt,
                               [](std::string_view line) { return line.find("/audio/chunks/0/") != std::string_view::npos; },
                               Fire::Nth, 1, ProxyCut{100 * 1024}});
    }
    if (n == 60) on("POST", "chunks-open", FakeStatus{503, "busy"});
    const std::uint64_t before = fake->stream("r1", 0).value_or("").size();
    const std::size_t from = fake->log().size();

    auto result = push(path);
    fake->clear_rules();
    if (n == 60) {
      EXPECT_FALSE(result);
    } else {
      ASSERT_TRUE(result) << result.error();
      EXPECT_EQ(result->before, before);
      EXPECT_EQ(result->failed.has_value(), n == 17 || n == 40);
      if (n == 61) {
        EXPECT_EQ(result->sent, 2u);
        EXPECT_EQ(accepted(chunks(from))[0].length, M);
      }
    }
    time.advance(std::chrono::seconds(90));
  }
  EXPECT_TRUE(numbered_once(chunks()));
  EXPECT_TRUE(same_bytes(held_stream(), contents(path)));

  append(path, 123'456, 7);  // the last stretch, after the last push
  const std::size_t from = fake->log().size();
  EXPECT_EQ(result_json(complete(request(path))), R"({"bytes":43323456,"status":"uploaded"})");
  EXPECT_EQ(routes_from(from), (std::vector<std::string>{"POST chunks-open", "PUT chunk-put", "POST join"}));
  EXPECT_EQ(chunks(from)[0].length, 123'456u);
  EXPECT_TRUE(numbered_once(chunks()));
  EXPECT_TRUE(same_bytes(stored(), contents(path)));
  EXPECT_FALSE(is_live());
}

}  // namespace
}  // namespace ulvo::upload::testing
