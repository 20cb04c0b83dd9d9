// The live push against the fake service: what each call sends, how it resumes, what ends it, and its budget.
// The oracle is the fake's bytes: after a push, the stream equals the file's first `reach` bytes.

#include <future>

#include "upload/tests/live_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

using Chunk = LiveFlow::Chunk;
using Chunks = std::vector<Chunk>;
// One mebibyte, the most that a chunk carries even if the service allows more.
constexpr std::size_t M = 1'048'576;

// A test gets a fresh fixture, but the cases of a loop inside a test share one. fake->reset()
// clears the service's side only, so loops that depend on the list of live recordings also replace
// `state`, and those that read waits or log entries first note how many there were.
class LivePush : public LiveFlow {};

TEST_F(LivePush, SendsWhatTheServiceLacksInChunksOfAtMostOneMebibyte) {
  struct Case {
    std::string name;
    std::size_t size;
    // Seeded chunks take the numbers 1 and up in stream 0, so the call under test must go on with
    // the next number.
    std::vector<std::size_t> seeded;  // chunks the service holds before the call
    // The service's own limit, 0 for none. The cut is the smaller of this and M: 262,144 and
    // 300,000 take effect, 5,242,880 does not.
    std::uint64_t max;
    std::string result;
    // Stream, number, length and status. In the second case 3,500,000 - 3,000,000 leaves 500,000
    // bytes, sent as 262,144 + 237,856 under the numbers 5 and 6.
    Chunks chunks;
  } cases[] = {
      {"nothing held, no max", 2'621'440, {}, 0,
       R"({"sent":3,"held":2621440,"before":0,"reach":2621440,"failed":null})",
       {{0, 1, M, 200}, {0, 2, M, 200}, {0, 3, 524'288, 200}}},
      {"four chunks held, max 262,144", 3'500'000, {750'000, 750'000, 750'000, 750'000}, 262'144,
       R"({"sent":2,"held":3500000,"before":3000000,"reach":3500000,"failed":null})",
       {{0, 5, 262'144, 200}, {0, 6, 237'856, 200}}},
      {"max 300,000", 700'000, {}, 300'000,
       R"({"sent":3,"held":700000,"before":0,"reach":700000,"failed":null})",
       {{0, 1, 300'000, 200}, {0, 2, 300'000, 200}, {0, 3, 100'000, 200}}},
      {"max 5,242,880", 2'200'000, {}, 5'242'880,
       R"({"sent":3,"held":2200000,"before":0,"reach":2200000,"failed":null})",
       {{0, 1, M, 200}, {0, 2, M, 200}, {0, 3, 102'848, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    auto path = file("recordings/r1.ogg", c.size);
    // Seeding has to come before the limit is set: the seeded chunks of 750,000 bytes are larger
    // than the 262,144 that this case then allows.
    seed_stream(contents(path), c.seeded);
    take_chunks_up_to(c.max);
    // Taken after the seeding, whose PUTs are in the same log and are not to be counted as the
    // push's own.
    const std::size_t from = fake->log().size();

    EXPECT_EQ(live_json(push(path)), c.result);
    EXPECT_EQ(chunks(from), c.chunks);
    EXPECT_TRUE(same_bytes(held_stream(), contents(path)));
    EXPECT_TRUE(is_live());
  }
}

// The second push continues at byte 2,621,440 with chunk 4. Chunk 3 was a short one of 524,288
// bytes and stays as it is; the 1,500,000 new bytes make one full chunk and one of 451,424.
TEST_F(LivePush, TheNextCallSendsOnlyWhatWasAppended) {
  auto path = file("recordings/r1.ogg", 2'621'440);
  ASSERT_EQ(push(path)->sent, 3u);
  append(path, 1'500'000);
  const std::size_t from = fake->log().size();
  EXPECT_EQ(live_json(push(path)), R"({"sent":2,"held":4121440,"before":2621440,"reach":4121440,"failed":null})");
  EXPECT_EQ(chunks(from), (Chunks{{0, 4, M, 200}, {0, 5, 1'500'000 - M, 200}}));
  EXPECT_TRUE(same_bytes(held_stream(), contents(path)));
}

TEST_F(LivePush, WhatTheServiceHoldsOfNoOrAllOfAPiece) {
  // More held than the file has: nothing is sent, and reach exceeds held.
  auto path = file("recordings/r1.ogg", 4'000'000);
  // Four full chunks make 4,194,304 bytes and the fifth brings the remaining 805,696. With
  // 5,000,000 bytes there against a file of 4,000,000, the difference must come out as nothing to
  // send and not wrap around.
  seed_stream(as_string(random_bytes(5'000'000, 99)), {M, M, M, M, 5'000'000 - 4 * M});
  std::size_t from = fake->log().size();
  EXPECT_EQ(live_json(push(path)), R"({"sent":0,"held":4000000,"before":5000000,"reach":5000000,"failed":null})");
  EXPECT_TRUE(chunks(from).empty());

  // A merged piece has no stream, and a missing recording has no piece: only the opening goes.
  struct Case {
    std::string name;
    std::function<std::filesystem::path(LivePush&)> arrange;
  } cases[] = {
      {"merged", [](LivePush& t) {
         // The file merged.m4a in the recording's segments folder is what marks the piece as
         // merged; the recording itself is there and has bytes.
         t.file("other/segments/m1/merged.m4a", 5000);
         return t.file("other/m1.ogg", 5000);
       }},
      {"missing", [](LivePush& t) { return t.dir.path() / "other/gone.ogg"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    auto req = live_request(c.arrange(*this), "m1");
    EXPECT_EQ(live_json(push(req)), R"({"sent":0,"held":0,"before":0,"reach":0,"failed":null})");
    EXPECT_EQ(routes(), (std::vector<std::string>{"POST chunks-open"}));
    // Nothing was sent and the service holds nothing, so the recording is not put on the live
    // list.
    EXPECT_FALSE(is_live("m1"));
  }
}

// The recording is stream 0, and segments/r1/1.m4a and 2.m4a are streams 1 and 2, each numbering
// its chunks from 1. The totals run over all pieces: 1,500,000 + 300,000 + 1,200,000 = 3,000,000
// bytes in 2 + 1 + 2 chunks. Different seeds make a mix-up of streams show in the bytes.
TEST_F(LivePush, EachPieceHasItsOwnStream) {
  auto path = file("recordings/r1.ogg", 1'500'000, 1);
  auto one = file("recordings/segments/r1/1.m4a", 300'000, 2);
  auto two = file("recordings/segments/r1/2.m4a", 1'200'000, 3);
  EXPECT_EQ(live_json(push(path)), R"({"sent":5,"held":3000000,"before":0,"reach":3000000,"failed":null})");
  EXPECT_EQ(chunks(), (Chunks{{0, 1, M, 200}, {0, 2, 1'500'000 - M, 200}, {1, 1, 300'000, 200},
                              {2, 1, M, 200}, {2, 2, 1'200'000 - M, 200}}));
  EXPECT_TRUE(same_bytes(held_stream(0), contents(path)));
  EXPECT_TRUE(same_bytes(held_stream(1), contents(one)));
  EXPECT_TRUE(same_bytes(held_stream(2), contents(two)));
}

// A failure while sending ends the call with `failed`; the next call goes on from what the service kept.
TEST_F(LivePush, AFailedChunkEndsTheCallAndTheNextCallResumes) {
  struct Case {
    std::string name;
    std::function<void(LivePush&)> arrange;
    // The text is checked at both ends because the middle may be the HTTP library's wording. A
    // rejection such as the 413 names no attempts, so its end is empty and matches anything.
    std::string failed_start;
    std::string failed_end;
    Chunks chunks;       // of the failing call
    Chunks next_chunks;  // of the following call
  } cases[] = {
      {"the 2nd chunk answered 500",
       [](LivePush& t) { t.on("PUT", "chunk-put", FakeStatus{500, "down"}, Fire::Nth, 2); },
       "upload failed: HTTP 500 Internal Server Error: down", " (after 1 attempts)",
       {{0, 1, M, 200}, {0, 2, M, 500}},
       {{0, 2, M, 200}, {0, 3, 524'288, 200}}},
      {"a chunk answered 413",
       [](LivePush& t) { t.on("PUT", "chunk-put", FakeStatus{413, "big"}, Fire::Nth, 1); },
       "upload rejected: HTTP 413 Payload Too Large: big", "",
       {{0, 1, M, 413}},
       {{0, 1, M, 200}, {0, 2, M, 200}, {0, 3, 524'288, 200}}},
      {"a chunk cut mid-body",
       [](LivePush& t) {
         // The blank after the number keeps the rule to chunk 1, as "/0/1" alone would also match
         // chunk 10. The cut request is not logged by the fake, hence the empty list of chunks for
         // this case.
         t.fake->proxy()->add_rule({std::nullopt,
                                    [](std::string_view line) { return line.find("/audio/chunks/0/1 ") != std::string_view::npos; },
                                    Fire::Nth, 1, ProxyCut{64 * 1024}});
       },
       "upload failed: no answer: ", " (after 1 attempts)",
       {},
       {{0, 1, M, 200}, {0, 2, M, 200}, {0, 3, 524'288, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    // The list of live recordings would otherwise still hold r1 from the case before.
    state = std::make_shared<Live>();
    auto path = file("recordings/r1.ogg", 2'621'440);
    c.arrange(*this);
    auto result = push(path);
    ASSERT_TRUE(result) << result.error();
    // The call as a whole succeeds and carries the failure inside its result, next to what was
    // sent until then.
    ASSERT_TRUE(result->failed);
    EXPECT_TRUE(result->failed->starts_with(c.failed_start)) << *result->failed;
    EXPECT_TRUE(result->failed->ends_with(c.failed_end)) << *result->failed;
    // 1, 0 and 0 in the three cases. The chunks before a failure are full ones, so the reach is
    // simply this many times M.
    const std::uint32_t kept = static_cast<std::uint32_t>(accepted(c.chunks).size());
    EXPECT_EQ(result->sent, kept);
    EXPECT_EQ(result->reach, kept * M);
    EXPECT_EQ(chunks(), c.chunks);
    // A push tries a chunk once and does not wait; the next call is the retry.
    EXPECT_TRUE(time.waits().empty());
    EXPECT_TRUE(same_bytes(held_stream(), kept ? contents(path).substr(0, kept * M) : "<no stream>"));

    fake->clear_rules();
    const std::size_t from = fake->log().size();
    auto next = push(path);
    ASSERT_TRUE(next) << next.error();
    // The file makes three chunks, so the next call sends those that were not kept: with one kept,
    // 2 sent and 1,048,576 held before.
    EXPECT_EQ(live_json(next), R"({"sent":)" + std::to_string(3 - kept) + R"(,"held":2621440,"before":)" +
                                   std::to_string(kept * M) + R"(,"reach":2621440,"failed":null})");
    EXPECT_EQ(chunks(from), c.next_chunks);
    EXPECT_TRUE(same_bytes(held_stream(), contents(path)));
  }
}

TEST_F(LivePush, AFileCutShortWhileAChunkIsInFlight) {
  auto path = file("recordings/r1.ogg", 2'621'440);
  // The held answer keeps the push inside its first chunk until release, which gives the test time
  // to shorten the file.
  on("PUT", "chunk-put", FakeHold{"chunk1"}, Fire::Nth, 1);
  auto running = std::async(std::launch::async, [&] { return push(path); });
  // Resizing earlier could hit the push while it is still measuring the file; once this head is
  // seen, the length is settled.
  ASSERT_TRUE(wait_for_head("/audio/chunks/0/1 "));
  // Chunk 1 ends at 1,048,576 and is still whole, but chunk 2 would run to 2,097,152, past the new
  // end. `held` below keeps the 2,621,440 bytes measured at the start.
  std::filesystem::resize_file(path, 1'500'000);
  fake->release("chunk1");
  EXPECT_EQ(live_json(running.get()), R"({"sent":1,"held":2621440,"before":0,"reach":1048576,"failed":"cannot read )" +
                                          path.string() + R"(: early eof"})");
}

// These failures come before the first chunk, so there is no result at all, unlike a failed chunk.
// The opening gets a single attempt, and the recording is not noted as live.
TEST_F(LivePush, RejectedBeforeAnythingIsSent) {
  struct Case {
    std::string name;
    std::function<std::filesystem::path(LivePush&)> arrange;
    std::string text_start;
    std::string text_end;
    std::vector<std::string> routes;
  } cases[] = {
      {"opening 404", [](LivePush& t) {
         t.on("POST", "chunks-open", FakeStatus{404, "who"});
         return t.file("recordings/r1.ogg", 5000);
       }, "upload rejected: HTTP 404 Not Found: who", "", {"POST chunks-open"}},
      {"opening 503", [](LivePush& t) {
         t.on("POST", "chunks-open", FakeStatus{503, "busy"});
         return t.file("recordings/r1.ogg", 5000);
       }, "upload failed: HTTP 503 Service Unavailable: busy", " (after 1 attempts)", {"POST chunks-open"}},
      {"opening 200 nope", [](LivePush& t) {
         t.on("POST", "chunks-open", FakeStatus{200, "nope"});
         return t.file("recordings/r1.ogg", 5000);
       }, "upload failed: the answer about stretches was not readable: ", "", {"POST chunks-open"}},
      {"a file named segments", [](LivePush& t) {
         // A plain file where the folder of pieces is expected stops the call before the opening,
         // so the service sees no request.
         t.dir.write("recordings/segments", "not a folder");
         return t.file("recordings/r1.ogg", 5000);
       }, "cannot read the pieces of ", ": Not a directory", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    std::filesystem::remove_all(dir.path() / "recordings");
    state = std::make_shared<Live>();
    auto result = push(c.arrange(*this));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.text_start)) << result.error();
    EXPECT_TRUE(result.error().ends_with(c.text_end)) << result.error();
    EXPECT_EQ(routes(), c.routes);
    EXPECT_FALSE(is_live());
    EXPECT_TRUE(time.waits().empty());
  }

  // An id that would leave its path segment: refused before a client exists, the list unchanged.
  fake->reset();
  // As a path segment, ".." would climb out of /recordings/ and address something else.
  auto refused = push(live_request(file("recordings/r1.ogg", 10), ".."));
  EXPECT_EQ(live_json(refused), "rejected: upload failed: the recording id \"..\" cannot stand in a URL");
  EXPECT_TRUE(fake->log().empty());
}

TEST_F(LivePush, ARecordingIsNotedLiveOnlyOnceTheServiceMayHoldSomethingOfIt) {
  // Empty holdings and an empty file: nothing goes, nothing is noted.
  auto empty = file("recordings/e1.ogg", 0);
  EXPECT_EQ(live_json(push(live_request(empty, "e1"))), R"({"sent":0,"held":0,"before":0,"reach":0,"failed":null})");
  EXPECT_FALSE(is_live("e1"));

  // Noted just before the first chunk, so a chunk the service kept though it answered 500 is not forgotten.
  on("PUT", "chunk-put", FakeAfter{FakeStatus{500, "lost"}}, Fire::Nth, 1);
  // The 5,000 bytes make one chunk, which the fake stores before it answers 500. `sent` counts
  // acknowledged chunks and stays 0, while the stream already equals the file.
  auto path = file("recordings/r1.ogg", 5000);
  auto result = push(path);
  ASSERT_TRUE(result && result->failed);
  EXPECT_EQ(result->sent, 0u);
  EXPECT_TRUE(is_live());
  EXPECT_TRUE(same_bytes(held_stream(), contents(path)));
}

TEST_F(LivePush, ARequestWithoutLanguageSaysSoAndTheOpeningHasNoBodyType) {
  auto req = live_request(file("recordings/r1.ogg", 5000));
  // Without a language the header still goes out with an empty value, on the opening and on the
  // chunk alike.
  req.lang = std::nullopt;
  ASSERT_TRUE(push(req));
  auto heads = fake->proxy()->heads();
  ASSERT_EQ(heads.size(), 2u);
  for (const std::string& head : heads) EXPECT_NE(head.find("\r\nx-ulvo-lang:\r\n"), std::string::npos) << head;
  // The fixture's base address ends in two slashes, yet the path must start with just one.
  EXPECT_TRUE(heads[0].starts_with("POST /v1/recordings/r1/audio/chunks HTTP/1.1\r\n")) << heads[0];
  std::string opening = heads[0];
  // Header names ignore case, so the head is lowered before the search; otherwise "Content-Type"
  // would slip by.
  std::transform(opening.begin(), opening.end(), opening.begin(), [](unsigned char ch) { return std::tolower(ch); });
  EXPECT_EQ(opening.find("content-type"), std::string::npos) << heads[0];
  EXPECT_TRUE(heads[1].starts_with("PUT /v1/recordings/r1/audio/chunks/0/1 HTTP/1.1\r\n")) << heads[1];
  EXPECT_NE(heads[1].find("\r\ncontent-type: application/octet-stream\r\n"), std::string::npos) << heads[1];
}

// The budget counts from the opening's answer: chunks begin while its whole seconds are 59 or fewer.
TEST_F(LivePush, NoNewChunkAfterFiftyNineWholeSeconds) {
  struct Case {
    std::string name;
    // The 5 MiB file makes five chunks. At 20 s each they begin at 0, 20 and 40 s, and at 60 s the
    // fourth is held back. 59.999 s still counts as 59 whole seconds, so chunk 2 goes, and with no
    // more time passing so do the rest.
    std::vector<std::chrono::milliseconds> per_chunk;  // time passing inside each chunk's request, in turn
    std::chrono::milliseconds in_opening;
    std::uint32_t sent;
  } cases[] = {
      {"20 s a chunk", {20s, 20s, 20s, 20s, 20s}, 0ms, 3},
      {"59.999 s before chunk 2", {59'999ms}, 0ms, 5},
      {"60.000 s before chunk 2", {60'000ms}, 0ms, 1},
      {"100 s inside the opening", {}, 100s, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    state = std::make_shared<Live>();
    auto path = file("recordings/r1.ogg", 5 * M);
    // Shared through a pointer because the action may be copied on its way into the fake, and all
    // copies must advance one count.
    auto count = std::make_shared<std::size_t>(0);
    on("PUT", "chunk-put", FakeAfter{FakeCustom{[this, count, steps = c.per_chunk](const LogEntry&, const std::string&) {
         // The clock moves inside the request, before the push sees the answer. Once the steps are
         // used up, later chunks take no time.
         if (*count < steps.size()) time.advance(steps[(*count)++]);
         return FakeStatus{200, "{}"};
       }}});
    on("POST", "chunks-open", FakeAfter{FakeCustom{[this, d = c.in_opening](const LogEntry&, const std::string&) {
         time.advance(d);
         // This replaces the fake's own list of holdings; an empty one is right since the fake was
         // just reset.
         return FakeStatus{200, R"({"held":[],"max":0})"};
       }}});
    auto result = push(path);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->sent, c.sent);
    EXPECT_EQ(result->reach, c.sent * M);
    // Running out of budget is no failure: the call ends normally with what it reached.
    EXPECT_FALSE(result->failed);
    EXPECT_EQ(logged("chunk-put"), c.sent);
    EXPECT_TRUE(same_bytes(held_stream(), contents(path).substr(0, c.sent * M)));
  }
}

TEST_F(LivePush, AbandoningForgetsTheRecordingWhateverTheServiceSays) {
  struct Case {
    std::string name;
    // With a FakeStatus the fake's own route does not run, so the stream stays there; only the
    // case without one can check that it is gone.
    std::optional<FakeStatus> answer;  // none: the fake's own route
    std::string outcome;
    // Abandoning does retry, unlike a push: the 503 is tried three times, while 404 and 410 count
    // as done and 403 ends it at once.
    std::vector<std::chrono::milliseconds> waits;
  } cases[] = {
      {"200", std::nullopt, "null", {}},
      {"404", FakeStatus{404, "gone"}, "null", {}},
      {"410", FakeStatus{410, "gone"}, "null", {}},
      {"403", FakeStatus{403, "no"}, "upload rejected: HTTP 403 Forbidden: no", {}},
      {"503 x3", FakeStatus{503, "busy"}, "upload failed: HTTP 503 Service Unavailable: busy (after 3 attempts)",
       {4000ms, 8000ms}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake->reset();
    // The clock keeps its waits across the cases, so each case looks only at those added after
    // this point.
    const std::size_t waited = time.waits().size();
    auto path = file("recordings/r1.ogg", 5000);
    ASSERT_EQ(push(path)->sent, 1u);
    ASSERT_TRUE(is_live());
    if (c.answer) on("DELETE", "chunks-delete", *c.answer);

    auto dropped = abandon(live_request(path));
    EXPECT_EQ(dropped ? std::string("null") : dropped.error(), c.outcome);
    auto waits = time.waits();
    EXPECT_EQ(std::vector(waits.begin() + static_cast<std::ptrdiff_t>(waited), waits.end()), c.waits);
    EXPECT_FALSE(is_live());
    auto log = fake->log();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().method + " " + log.back().target, "DELETE /v1/recordings/r1/audio/chunks");
    if (!c.answer) { EXPECT_TRUE(same_bytes(held_stream(), "<no stream>")); }

    // The next upload takes the one-file road: no holdings are asked for.
    fake->clear_rules();
    const std::size_t from = log.size();
    // complete() reads the same `state`, so this shows that the upload too finds the recording
    // gone from the list.
    ASSERT_TRUE(complete(request(path)));
    auto after = routes();
    EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(from), after.end()),
              std::vector<std::string>{"PUT audio-put"});
  }

  // A recording that is not live still gets the DELETE, and an id that cannot stand in a URL is forgotten all
  // the same.
  fake->reset();
  EXPECT_TRUE(abandon(live_request(dir.path() / "x.ogg", "r9")));
  EXPECT_EQ(routes(), std::vector<std::string>{"DELETE chunks-delete"});
  // Noted by hand, because a push refuses this id before it could put it on the list.
  state->recordings.note_live("..");
  EXPECT_FALSE(abandon(live_request(dir.path() / "x.ogg", "..")));
  EXPECT_FALSE(is_live(".."));
}

}  // namespace
}  // namespace ulvo::upload::testing
