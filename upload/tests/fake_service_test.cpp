/*
 * Exercises a fake recording-upload service over loopback HTTP, checking the status, body, stored
 * audio and log entry it gives for good and bad requests. One fixture sends upload calls through
 * HttpClient, another sends page-style calls through FakePeer, and separate tests add fault rules
 * or run the service as a child process. Data reaches the service whole, in chunks, in multipart
 * parts or in numbered pieces, and the tests read it back with audio(recording, piece), where
 * piece 0 is the finished file. Cases in a table often share one running fake, so their order and
 * the state left by earlier cases matter. Clients are closed before the fake is stopped where an
 * idle connection would hold up the stop.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <list>
#include <regex>
#include <sstream>
#include <thread>

#include "upload/percent.hpp"
#include "upload/tests/fake_peer.hpp"
#include "upload/tests/loopback.hpp"
#include "upload/tests/temp_dir.hpp"

// POSIX leaves it to the program to declare environ; it is passed on so that the spawned binary
// gets this process's environment.
extern char** environ;

namespace ulvo::upload::testing {
namespace {

// The query that goes with storing a finished file: the whole PUT, the chunk join, the completion
// of a whole-file multipart upload and the joining of pieces. The space is written as %20 because
// the route refuses a raw + and lower-case escapes.
const std::string q = "interruptions=2&durationSec=61.5&client=a%20b";
const Header json_type{"content-type", "application/json"};
// The pieces route needs this header: the same request gets 400 without it and is judged on its
// pieces with it.
const Header knows{"x-ulvo-knows", "401,404,410,413,422"};

// Raw requests to the fake, so that its own checks are what is tested.
class FakeStrictness : public ::testing::Test {
 protected:
  // Without the front proxy, requests reach the fake's own checks directly. The ASSERT ends SetUp
  // on a failed start, and gtest then skips the test body.
  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    ASSERT_TRUE(fake);
  }
  void TearDown() override {
    // The client's idle connection closes first, or the server's stop waits out its keep-alive.
    { HttpClient closing = std::move(c); }
    fake->stop();
  }

  // Sends one request for recording r1 and hands back a transport error as a value, so a test can
  // expect that no answer comes. The tail holds the rest of the path and an already encoded query.
  // Extra headers are added after the default ones and do not replace them.
  std::expected<HttpAnswer, HttpError> attempt(Method method, const std::string& tail,
                                               std::optional<std::string> body = std::nullopt,
                                               std::vector<Header> extra = {}, const std::string& token = "T") {
    std::vector<Header> headers{{"authorization", "Bearer " + token}, {"x-ulvo-lang", ""}};
    for (Header& h : extra) headers.push_back(std::move(h));
    HttpRequest request{method, fake->url() + "/v1/recordings/r1/audio" + tail, headers, std::nullopt};
    if (body) {
      // The body is parked in the fixture before as_bytes takes it, so the bytes outlive this
      // call. A std::list keeps its elements in place when more are added, which a vector of
      // strings would not promise.
      bodies.push_back(std::move(*body));
      request.body = as_bytes(bodies.back());
    }
    return c.send(request);
  }
  // For requests that must be answered. A transport error is recorded as a test failure and
  // becomes a default HttpAnswer, so callers can read status and body without checking first. Use
  // attempt where a missing answer is the expected result.
  HttpAnswer call(Method method, const std::string& tail, std::optional<std::string> body = std::nullopt,
                  std::vector<Header> extra = {}, const std::string& token = "T") {
    auto answer = attempt(method, tail, std::move(body), std::move(extra), token);
    EXPECT_TRUE(answer) << (answer ? "" : describe_http_error(answer.error()));
    return answer ? *answer : HttpAnswer{};
  }
  // Takes "stream/number", for example "0/2" for the second chunk of stream 0. Chunk numbers start
  // at 1.
  HttpAnswer put_chunk(const std::string& where, const std::string& bytes) {
    return call(Method::Put, "/chunks/" + where, bytes, {{"content-type", "application/octet-stream"}});
  }
  // Opens a multipart upload, or resumes the open one, and returns the raw JSON answer for the
  // caller to parse. An empty query is for the whole file, "?piece=2" for one piece.
  std::string begin(const std::string& query, std::uint64_t total) {
    auto answer = call(Method::Post, "/multipart" + query,
                       R"({"mime":"audio/ogg","totalBytes":)" + std::to_string(total) + "}",
                       {{"content-type", "application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  std::unique_ptr<FakeService> fake;
  // Opened when the fixture is built, before SetUp has started the fake; the address comes with
  // each request instead. TearDown moves it out to close it early.
  HttpClient c = *HttpClient::open(test_settings());
  std::list<std::string> bodies;
};

// The cases run in table order against one fake that holds chunk 1 of stream 0 ("abc") and an open
// upload for piece 2. Many expectations depend on that state staying as it is, so a refused
// request must change nothing.
TEST_F(FakeStrictness, WrongRequestsGetTheirStatus) {
  ASSERT_EQ(put_chunk("0/1", "abc").status, 200);
  // The upload announces 10 bytes, which the default part size fits in one part. So 3 bytes for
  // part 1 is a wrong length, and part 2 lies outside the upload even with 10 bytes.
  auto upload_id = nlohmann::json::parse(begin("?piece=2", 10))["uploadId"].get<std::string>();
  std::string encoded = percent_encode(upload_id);
  std::string raw_id = upload_id;
  // Other characters that need escaping, such as the slash, stay in. The id no longer matches the
  // open upload either, so the expected 400 instead of 409 shows that the encoding is checked
  // before the id is looked up.
  std::replace(raw_id.begin(), raw_id.end(), ' ', '_');  // a space cannot go on the wire at all

  // 400 stands for a malformed request and 409 for a well-formed one that does not fit what the
  // fake holds. With only chunk 1 of stream 0 in place, chunk 3 leaves a gap and gets 409, while
  // chunk 0 or 02 is no valid number and gets 400.
  struct Case {
    const char* what;
    std::function<HttpAnswer()> request;
    int status;
  } cases[] = {
      {"a gap chunk", [&] { return put_chunk("0/3", "x"); }, 409},
      {"a resent chunk of another size", [&] { return put_chunk("0/1", "ab"); }, 409},
      {"a chunk numbered 0", [&] { return put_chunk("0/0", "x"); }, 400},
      {"a chunk number with a leading zero", [&] { return put_chunk("0/02", "x"); }, 400},
      {"a chunk without its content type", [&] { return call(Method::Put, "/chunks/0/2", "x"); }, 400},
      {"a chunk list with a body", [&] { return call(Method::Post, "/chunks", "{}"); }, 400},
      {"non-canonical join JSON",
       [&] {
         // The byte count is right and only the member order is wrong: mime has to come before
         // streams.
         return call(Method::Post, "/chunks/join?" + q, R"({"streams":[{"bytes":3,"stream":0}],"mime":"audio/ogg"})",
                     {json_type});
       },
       400},
      {"a join listing a missing stream",
       [&] {
         // The body is canonical, so the refusal comes from stream 9, for which no chunk was ever
         // sent.
         return call(Method::Post, "/chunks/join?" + q, R"({"mime":"m","streams":[{"bytes":3,"stream":9}]})",
                     {json_type});
       },
       409},
      {"a join whose bytes differ",
       [&] {
         // Stream 0 holds the 3 bytes of "abc" and the join claims 4. The resent "ab" earlier in
         // the table was refused, so it did not change that size.
         return call(Method::Post, "/chunks/join?" + q, R"({"mime":"m","streams":[{"bytes":4,"stream":0}]})",
                     {json_type});
       },
       409},
      {"a raw + in client",
       [&] { return call(Method::Put, "?interruptions=0&client=a+b", "x", {{"content-type", "audio/ogg"}}); }, 400},
      {"a query out of order",
       [&] { return call(Method::Put, "?client=x&interruptions=0", "x", {{"content-type", "audio/ogg"}}); }, 400},
      {"a lower-case escape in client",
       [&] { return call(Method::Put, "?interruptions=0&client=%2b", "x", {{"content-type", "audio/ogg"}}); }, 400},
      {"a whole PUT without content type", [&] { return call(Method::Put, "?interruptions=0&client=x", "x"); }, 400},
      {"a duration with two signs",
       [&] { return call(Method::Put, "?interruptions=0&durationSec=--1&client=x", "x", {{"content-type", "audio/ogg"}}); },
       400},
      {"Q on a piece completion",
       [&] {
         // This upload was begun with ?piece=2. Only the completion of a whole-file upload carries
         // the file's query, as the multipart test below does with success.
         return call(Method::Post, "/multipart/complete?uploadId=" + encoded + "&" + q, std::nullopt,
                     {{"content-length", "0"}});
       },
       400},
      {"a wrong part length",
       [&] { return call(Method::Put, "/multipart/1?uploadId=" + encoded, std::string(3, 'p')); }, 400},
      {"a part outside the upload",
       [&] { return call(Method::Put, "/multipart/2?uploadId=" + encoded, std::string(10, 'p')); }, 400},
      {"an unencoded uploadId", [&] { return call(Method::Put, "/multipart/1?uploadId=" + raw_id, "p"); }, 400},
      {"an unknown uploadId", [&] { return call(Method::Put, "/multipart/1?uploadId=nope", "p"); }, 409},
      {"a completion with a body",
       [&] { return call(Method::Post, "/multipart/complete?uploadId=" + encoded, "x", {{"content-type", "a/b"}}); },
       400},
      {"a completion with parts missing",
       [&] {
         // Both part uploads above were refused, so the upload still has no part in place.
         return call(Method::Post, "/multipart/complete?uploadId=" + encoded, std::nullopt, {{"content-length", "0"}});
       },
       409},
      {"a missing x-ulvo-knows",
       [&] { return call(Method::Post, "/pieces?" + q, R"({"count":2})", {json_type}); }, 400},
      {"pieces not in place",
       [&] {
         // Differs from the case before only in the x-ulvo-knows header. That takes it past the
         // 400 to the check for pieces 1 and 2, which were never stored.
         return call(Method::Post, "/pieces?" + q, R"({"count":2})", {json_type, knows});
       },
       409},
      {"a wrong token", [&] { return call(Method::Post, "/chunks", std::nullopt, {}, "other"); }, 401},
      {"an unknown route", [&] { return call(Method::Post, "/elsewhere"); }, 404},
      {"a wrong method", [&] { return call(Method::Get, "/chunks"); }, 405},
  };
  // Inside the loop c is the case, not the HTTP client. The request lambdas were written outside
  // it and still reach the client through the fixture.
  for (const Case& c : cases) EXPECT_EQ(c.request().status, c.status) << c.what;

  // With the limit at 2 bytes, the 3 bytes of "abc" are one too many.
  fake->configure({.max_chunk = 2});
  EXPECT_EQ(put_chunk("5/1", "abc").status, 413);
  // The first DELETE drops the chunks held for stream 0. The second finds nothing held and gets
  // 404.
  EXPECT_EQ(call(Method::Delete, "/chunks").status, 200);
  EXPECT_EQ(call(Method::Delete, "/chunks").status, 404);
}

// Chunk 2 cannot open a stream. If the fake created stream 7 before refusing the chunk, the list
// would show it, the join of 0 bytes could match it, and the DELETE would find something to drop.
TEST_F(FakeStrictness, ARefusedChunkLeavesNoStreamBehind) {
  EXPECT_EQ(put_chunk("7/2", "x").status, 409);
  EXPECT_EQ(call(Method::Post, "/chunks").body, R"({"held":[],"max":0})");
  EXPECT_EQ(call(Method::Post, "/chunks/join?" + q, R"({"mime":"m","streams":[{"bytes":0,"stream":7}]})",
                 {json_type})
                .status,
            409);
  EXPECT_EQ(call(Method::Delete, "/chunks").status, 404);
}

// A bad pattern must fail where the rule is added, never later in a proxy worker, where it would end the process.
TEST(FakeRules, ABadPathPatternIsRefusedWhenTheRuleIsAdded) {
  // Started with the proxy in front, since a stall is carried out there and a bad pattern left in
  // place would be matched there.
  auto fake = FakeService::start({.front = true, .token = "T"});
  ASSERT_TRUE(fake);
  // A lone opening parenthesis is an unclosed group, which std::regex rejects. The JSON form turns
  // that into an error text, while add_rule below lets the exception through to the test.
  auto refused = fake->add_rules_json(nlohmann::json{{"path", "("}, {"action", {{"kind", "stall"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad rule: the path is not a regular expression");
  EXPECT_THROW(fake->add_rule({"", "", "(", Fire::Every, 1, ProxyStall{}}), std::regex_error);

  // An ordinary request through the proxy still gets its 200, so neither refused rule was left
  // behind to match it.
  HttpClient c = *HttpClient::open(test_settings());
  auto answer = c.send({Method::Post, fake->url() + "/v1/recordings/r1/audio/chunks",
                        {{"authorization", "Bearer T"}, {"x-ulvo-lang", ""}}, std::nullopt});
  ASSERT_TRUE(answer) << describe_http_error(answer.error());
  EXPECT_EQ(answer->status, 200);
  fake->stop();
}

TEST_F(FakeStrictness, SinglePutIsStoredByteExactWithItsQuery) {
  // Random bytes include zeros and line breaks, so storage that treats the body as text would show
  // up here.
  std::string bytes = as_string(random_bytes(70000));
  auto answer = call(Method::Put, "?" + q, bytes, {{"content-type", "audio/ogg"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"uploaded","error":null})");
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  // Compared inside EXPECT_TRUE so that a mismatch does not print both 70000-byte strings.
  EXPECT_TRUE(stored->bytes == bytes);
  EXPECT_EQ(stored->content_type, "audio/ogg");
  // The query is stored decoded and in the order sent: a%20b has become "a b".
  EXPECT_EQ(stored->query, (Pairs{{"interruptions", "2"}, {"durationSec", "61.5"}, {"client", "a b"}}));
  EXPECT_EQ(fake->log().back().body_length, bytes.size());
}

TEST_F(FakeStrictness, ChunksThenJoinOneStreamAndTwo) {
  ASSERT_EQ(put_chunk("0/1", "abc").status, 200);
  ASSERT_EQ(put_chunk("0/2", "de").status, 200);
  ASSERT_EQ(put_chunk("0/1", "ABC").status, 200);  // a resent chunk of the same size replaces it
  // The list gives each chunk's size in order and their sum as reach: 3 + 2 = 5. The resent first
  // chunk is not counted twice.
  EXPECT_EQ(call(Method::Post, "/chunks").body, R"({"held":[{"stream":0,"chunks":[3,2],"reach":5}],"max":0})");
  auto one = call(Method::Post, "/chunks/join?" + q, R"({"mime":"audio/ogg","streams":[{"bytes":5,"stream":0}]})",
                  {json_type});
  EXPECT_EQ(one.status, 200);
  // A join that lists a single stream stores the finished file directly, as piece 0.
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "ABCde");

  // Joining did not use up stream 0: the next join lists its 5 bytes again without any chunk being
  // resent.
  ASSERT_EQ(put_chunk("1/1", "xyz").status, 200);
  auto two = call(Method::Post, "/chunks/join?" + q,
                  R"({"mime":"audio/ogg","streams":[{"bytes":5,"stream":0},{"bytes":3,"stream":1}]})", {json_type});
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, "{}");
  // With several streams, each becomes a piece of its own, numbered one above its stream: stream 0
  // is piece 1 and stream 1 is piece 2. They become the finished file only when /pieces joins
  // them.
  EXPECT_EQ(fake->audio("r1", 1)->bytes, "ABCde");
  EXPECT_EQ(fake->audio("r1", 2)->bytes, "xyz");
  auto joined = call(Method::Post, "/pieces?" + q, R"({"count":2})", {json_type, knows});
  EXPECT_EQ(joined.status, 200);
  // The joined pieces replace the "ABCde" that the first join had stored as piece 0.
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "ABCdexyz");
}

TEST_F(FakeStrictness, MultipartResumesFromHaveAndStartsOverAfterADrop) {
  // Parts of 4 bytes split the 10 bytes into 4 + 4 + 2, so there are 3 parts and only the last may
  // be short.
  fake->configure({.part_size = 4});
  auto first = nlohmann::json::parse(begin("", 10));
  EXPECT_EQ(first["totalParts"], 3);
  EXPECT_EQ(first["have"], nlohmann::json::array());
  std::string id = percent_encode(first["uploadId"].get<std::string>());
  // Makes sure the id holds a slash, so the calls below really depend on its being encoded.
  EXPECT_NE(id.find("%2F"), std::string::npos);
  // Part 3 goes before part 1: parts may arrive in any order, and the have list below still comes
  // back sorted.
  EXPECT_EQ(call(Method::Put, "/multipart/3?uploadId=" + id, "ij").status, 200);
  EXPECT_EQ(call(Method::Put, "/multipart/1?uploadId=" + id, "abcd").status, 200);

  // The same begin request finds the open upload again and returns its id with the parts already
  // in place, so a client would only have to send part 2.
  auto resumed = nlohmann::json::parse(begin("", 10));
  EXPECT_EQ(resumed["uploadId"], first["uploadId"]);
  EXPECT_EQ(resumed["have"], nlohmann::json::array({1, 3}));

  // Fires on the first matching request after this line, which is the next begin. That one gets a
  // new id with no parts, and the old id is refused from then on.
  fake->add_rule({"POST", "mp-begin", "", Fire::Nth, 1, FakeDropUpload{}});
  auto fresh = nlohmann::json::parse(begin("", 10));
  EXPECT_NE(fresh["uploadId"], first["uploadId"]);
  EXPECT_EQ(fresh["have"], nlohmann::json::array());
  EXPECT_EQ(call(Method::Put, "/multipart/1?uploadId=" + id, "abcd").status, 409);

  std::string next = percent_encode(fresh["uploadId"].get<std::string>());
  for (auto [n, part] : {std::pair{1, "abcd"}, {2, "efgh"}, {3, "ij"}}) {
    EXPECT_EQ(call(Method::Put, "/multipart/" + std::to_string(n) + "?uploadId=" + next, part).status, 200);
  }
  auto done = call(Method::Post, "/multipart/complete?uploadId=" + next + "&" + q, std::nullopt,
                   {{"content-length", "0"}});
  EXPECT_EQ(done.status, 200);
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "abcdefghij");
  // Completing closes the upload, so its id no longer takes parts, not even one it took before.
  EXPECT_EQ(call(Method::Put, "/multipart/1?uploadId=" + next, "abcd").status, 409);

  // A client can meet totalParts as a number, as null or not at all. The two settings are told
  // apart here because is_null needs the key to be present and contains needs it to be missing.
  fake->configure({.total_parts = FakeConfig::TotalParts::Null});
  EXPECT_TRUE(nlohmann::json::parse(begin("?piece=1", 0))["totalParts"].is_null());
  fake->configure({.total_parts = FakeConfig::TotalParts::Absent});
  EXPECT_FALSE(nlohmann::json::parse(begin("?piece=1", 5)).contains("totalParts"));
}

TEST_F(FakeStrictness, PiecesAreJoinedInOrderOrRefusedWithTheConfiguredBody) {
  for (auto [n, bytes] : {std::pair{1, "one-"}, {2, "two"}}) {
    auto answer = call(Method::Put, "?piece=" + std::to_string(n), bytes, {{"content-type", "audio/ogg"}});
    ASSERT_EQ(answer.status, 200);
  }
  // The configured text is sent back as it stands as the body of the 409; the 409 itself comes
  // from asking for 3 pieces when 2 are stored.
  fake->configure({.pieces_conflict_body = "piece 3 is missing"});
  auto missing = call(Method::Post, "/pieces?" + q, R"({"count":3})", {json_type, knows});
  EXPECT_EQ(missing.status, 409);
  EXPECT_EQ(missing.body, "piece 3 is missing");
  // The refused join left both pieces in place, so the right count succeeds without sending them
  // again.
  auto joined = call(Method::Post, "/pieces?" + q, R"({"count":2})", {json_type, knows});
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "one-two");
}

// A route that reads JSON refuses a body labelled otherwise; without a label our client's POST goes out as a form.
TEST_F(FakeStrictness, JsonRoutesTakeOnlyBodiesLabelledAsJson) {
  ASSERT_EQ(put_chunk("0/1", "abc").status, 200);
  ASSERT_EQ(call(Method::Put, "?piece=1", "one", {{"content-type", "audio/ogg"}}).status, 200);
  struct Case {
    const char* route;
    std::string tail;
    std::string body;
    std::vector<Header> extra;
    std::string stored;  // what audio 0 of r1 holds once the route took the body; empty: nothing
  } cases[] = {
      {"join", "/chunks/join?" + q, R"({"mime":"audio/ogg","streams":[{"bytes":3,"stream":0}]})", {}, "abc"},
      {"mp-begin", "/multipart", R"({"mime":"audio/ogg","totalBytes":10})", {}, ""},
      {"pieces", "/pieces?" + q, R"({"count":1})", {knows}, "one"},
  };
  // The routes run in this order on one fake: join stores "abc" as the finished file, mp-begin
  // leaves it there, and pieces replaces it with "one".
  for (const Case& c : cases) {
    fake->configure({});
    // Each of these is refused, including application/json with a charset parameter: the label has
    // to match exactly. No value means that the test adds no content-type header, while "" adds an
    // empty one.
    for (std::optional<std::string> type : std::initializer_list<std::optional<std::string>>{
             std::nullopt, "", "text/plain", "application/json; charset=utf-8", "application/octet-stream"}) {
      std::vector<Header> headers = c.extra;
      if (type) headers.push_back({"content-type", *type});
      // A refused request must still appear in the log, exactly once and under its own route name.
      std::size_t logged = fake->log().size();
      auto refused = call(Method::Post, c.tail, c.body, headers);
      EXPECT_EQ(refused.status, 400) << c.route << " as " << type.value_or("(none)");
      EXPECT_EQ(refused.body, R"({"error":"the body must be sent as application/json"})") << c.route;
      ASSERT_EQ(fake->log().size(), logged + 1);
      EXPECT_EQ(fake->log().back().route, c.route);
    }
    // By the time mp-begin runs, the join has already stored piece 0. A route that stores nothing
    // is therefore compared with the state just before it and not with an empty fake.
    std::optional<StoredAudio> before = fake->audio("r1", 0);
    std::vector<Header> headers = c.extra;
    headers.push_back(json_type);
    auto taken = call(Method::Post, c.tail, c.body, headers);
    EXPECT_EQ(taken.status, 200) << c.route << ": " << taken.body;
    auto stored = fake->audio("r1", 0);
    if (c.stored.empty()) {
      EXPECT_EQ(stored.has_value(), before.has_value()) << c.route;
    } else {
      ASSERT_TRUE(stored) << c.route;
      EXPECT_EQ(stored->bytes, c.stored) << c.route;
    }
  }
}

// The route runs and stores; only then does the rule give the client its answer, or none.
TEST_F(FakeStrictness, AnAfterRuleAnswersOnlyOnceTheRouteHasStored) {
  using Outcome = std::expected<HttpAnswer, HttpError>;
  // An open upload of "abcdefghij" in parts of 4 with its first `parts` parts in place; gives its encoded id.
  auto upload = [&](int parts) {
    std::string id = percent_encode(nlohmann::json::parse(begin("", 10))["uploadId"].get<std::string>());
    for (int n = 1; n <= parts; ++n) {
      // Relies on the part size of 4 set in the loop. For n = 3 the offset is 8 and substr stops
      // at the end of the text, which gives the short last part "ij".
      std::string part = std::string("abcdefghij").substr((n - 1) * 4, 4);
      EXPECT_EQ(call(Method::Put, "/multipart/" + std::to_string(n) + "?uploadId=" + id, part).status, 200);
    }
    return id;
  };
  // Uses attempt, because some rules leave this request without an answer.
  auto complete = [&](const std::string& id) {
    return attempt(Method::Post, "/multipart/complete?uploadId=" + id + "&" + q, std::nullopt, {{"content-length", "0"}});
  };
  // Missing audio becomes a visible text, so it fails the comparison instead of dereferencing an
  // empty optional.
  auto whole = [&] { return fake->audio("r1", 0) ? fake->audio("r1", 0)->bytes : "(nothing)"; };
  const std::string bytes = as_string(random_bytes(500));

  struct Case {
    const char* what;
    std::string route;
    FaultAction action;
    std::function<std::string()> arrange;  // before the rule; gives the upload id, if any
    std::function<Outcome(const std::string& id)> request;
    std::function<std::string()> stored;   // what the fake holds afterwards
    std::string expected_stored;
    int status;        // 0: no answer at all
    std::string body;  // of the answer; empty too when it broke
    bool broken_body;
  } cases[] = {
      {"a whole PUT answered 502", "audio-put", FakeAfter{FakeStatus{502, "bad gateway"}}, [] { return ""; },
       [&](const std::string&) { return attempt(Method::Put, "?" + q, bytes, {{"content-type", "audio/ogg"}}); },
       whole, bytes, 502, "bad gateway", false},
      {"a completion whose answer breaks", "mp-complete", FakeAfter{FakeBreakBody{200, 100, 3}},
       [&] { return upload(3); }, complete, whole, "abcdefghij", 200, "", true},
      {"a completion never answered", "mp-complete", FakeAfter{FakeNoAnswer{}}, [&] { return upload(3); }, complete,
       whole, "abcdefghij", 0, "", false},
      {"a part answered 502 by a handler", "mp-part",
       FakeAfter{FakeCustom{[](const LogEntry& request, const std::string& body) {
         // The handler sees both the log entry and the request body, and its text proves it:
         // "mp-part took ij".
         return FakeStatus{502, request.route + " took " + body};
       }}},
       [&] { return upload(2); },
       [&](const std::string& id) { return attempt(Method::Put, "/multipart/3?uploadId=" + id, "ij"); },
       [&] { return nlohmann::json::parse(begin("", 10))["have"].dump(); }, "[1,2,3]", 502, "mp-part took ij", false},
  };
  for (const Case& c : cases) {
    // Two cases expect the same stored "abcdefghij", so each one starts from a reset fake.
    // Otherwise the data of one could make the next pass.
    fake->reset();
    fake->configure({.part_size = 4});
    // Must run before the rule is added: in the last case the rule answers every mp-part request
    // with 502, which would also hit the two parts uploaded here.
    std::string id = c.arrange();
    fake->add_rule({"", c.route, "", Fire::Every, 1, c.action});
    Outcome outcome = c.request(id);
    if (c.status == 0) {
      ASSERT_FALSE(outcome) << c.what << ": answered " << outcome->status;
      EXPECT_TRUE(describe_http_error(outcome.error()).starts_with("no answer: ")) << c.what;
    } else {
      ASSERT_TRUE(outcome) << c.what << ": " << describe_http_error(outcome.error());
      EXPECT_EQ(outcome->status, c.status) << c.what;
      EXPECT_EQ(outcome->body, c.body) << c.what;
      EXPECT_EQ(outcome->body_error.has_value(), c.broken_body) << c.what;
    }
    std::vector<LogEntry> log = fake->log();
    // Searched from the newest entry back, since preparing the upload has logged requests too,
    // some of them for the same route. A request left without an answer is logged with status 0.
    auto entry = std::find_if(log.rbegin(), log.rend(), [&](const LogEntry& e) { return e.route == c.route; });
    ASSERT_NE(entry, log.rend()) << c.what;
    EXPECT_EQ(entry->status, c.status) << c.what;
    // Reading the stored state may itself send a request, as the last case does with a begin, so
    // no rule should be active by then.
    fake->clear_rules();
    EXPECT_EQ(c.stored(), c.expected_stored) << c.what;
  }
}

// The control form spells an after rule as an action of kind "after" around the action it then carries out.
TEST(FakeRules, AfterRulesInTheControlForm) {
  using nlohmann::json;
  // Wraps an action in the "after" form. Applied twice it builds the nested rule that is refused
  // further down.
  auto after = [](json then) { return json{{"kind", "after"}, {"then", std::move(then)}}; };
  struct Case {
    const char* what;
    bool front;
    json action;
    int status;  // 0: no answer
  } cases[] = {
      {"502 once stored", false, after({{"kind", "status"}, {"code", 502}, {"body", "late"}}), 502},
      {"no answer once stored", false, after({{"kind", "noAnswer"}}), 0},
      {"no answer once stored, behind the proxy", true, after({{"kind", "noAnswer"}}), 0},
      {"no answer before the route", false, {{"kind", "noAnswer"}}, 0},
  };
  const std::string bytes = "whole file";
  for (const Case& c : cases) {
    auto fake = FakeService::start({.front = c.front, .token = "T"});
    ASSERT_TRUE(fake);
    // The rule leaves out method, path and firing details, so route and action are enough in the
    // control form.
    auto added = fake->add_rules_json(json{{"route", "audio-put"}, {"action", c.action}});
    ASSERT_TRUE(added) << c.what << ": " << added.error();
    {
      // Lives only in this block, so that its connection is closed before the fake is stopped.
      HttpClient client = *HttpClient::open(test_settings());
      auto sent = client.send({Method::Put, fake->url() + "/v1/recordings/r1/audio?" + q,
                               {{"authorization", "Bearer T"}, {"x-ulvo-lang", ""}, {"content-type", "audio/ogg"}},
                               as_bytes(bytes)});
      if (c.status == 0) {
        ASSERT_FALSE(sent) << c.what << ": answered " << sent->status;
        EXPECT_TRUE(describe_http_error(sent.error()).starts_with("no answer: ")) << describe_http_error(sent.error());
      } else {
        ASSERT_TRUE(sent) << c.what << ": " << describe_http_error(sent.error());
        EXPECT_EQ(sent->status, c.status) << c.what;
      }
    }
    // Without a "then", the rule acts in place of the route, so nothing may have been stored. With
    // one, the file must be there even when the client got no answer.
    bool before = !c.action.contains("then");
    auto stored = fake->audio("r1", 0);
    EXPECT_EQ(stored.has_value(), !before) << c.what;
    if (stored) {
      EXPECT_EQ(stored->bytes, bytes) << c.what;
    }
    fake->stop();
  }

  auto fake = FakeService::start({.front = false, .token = "T"});
  ASSERT_TRUE(fake);
  // A known action that cannot follow a route, such as dropUpload, cut or another after, gets the
  // list of allowed kinds. An unknown kind is named instead, even though it stands inside the
  // after action.
  struct Refusal {
    json action;
    std::string error;
  } refusals[] = {
      {{{"kind", "after"}}, "an after action needs a then"},
      {after({{"kind", "dropUpload"}}), "an after action's then is status, breakBody, noAnswer, delay or hold"},
      {after(after({{"kind", "noAnswer"}})), "an after action's then is status, breakBody, noAnswer, delay or hold"},
      {after({{"kind", "cut"}}), "an after action's then is status, breakBody, noAnswer, delay or hold"},
      {after({{"kind", "nonsense"}}), "unknown action kind nonsense"},
  };
  for (const Refusal& r : refusals) {
    auto added = fake->add_rules_json(json{{"route", "audio-put"}, {"action", r.action}});
    ASSERT_FALSE(added) << r.action.dump();
    EXPECT_EQ(added.error(), r.error);
  }
  fake->stop();
}

// An answer held after the route ran: the data is stored while the client still waits.
TEST_F(FakeStrictness, AnAnswerHeldAfterTheRouteFindsTheDataStored) {
  auto added = fake->add_rules_json(nlohmann::json::parse(
      R"({"route":"audio-put","action":{"kind":"after","then":{"kind":"hold","latch":"late"}}})"));
  ASSERT_TRUE(added) << added.error();
  HttpAnswer answer;
  // While this thread runs, the test body must leave the fixture's client and body list alone; it
  // only asks the fake directly. The answer is read after the join.
  std::thread client([&] { answer = call(Method::Put, "?" + q, "held", {{"content-type", "audio/ogg"}}); });
  bool stored = false;
  // Polls up to 2000 times with a pause of 1 ms, so a route that never stores ends the wait after
  // a few seconds instead of hanging.
  for (int i = 0; i < 2000 && !stored; ++i) {
    stored = fake->audio("r1", 0).has_value();
    if (!stored) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // An EXPECT and not an ASSERT: returning here would skip the release and destroy a thread that
  // can still be joined, which ends the process.
  EXPECT_TRUE(stored);
  EXPECT_TRUE(fake->log().empty());  // a request is logged once it is answered
  fake->release("late");
  client.join();
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "held");
}

// The standalone binary, driven the way the benchmark and the page tests drive it.
TEST(FakeServiceBinary, StoresWhatCurlSendsAndEndsWithItsInput) {
  TempDir dir;
  std::filesystem::path file = dir.write("f", as_string(random_bytes(200000)));
  // Close-on-exec keeps the child from inheriting the write end of its own input pipe. If it held
  // that end, closing ours would never give it an end of input. The dup2 copies on descriptors 0
  // and 1 do not carry the flag and survive the exec.
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  // Port 0 lets the system pick a free one, which the test then learns from the line the binary
  // prints.
  const char* argv[] = {ULVO_FAKE_SERVICE_PATH, "--port", "0", "--token", "T", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ULVO_FAKE_SERVICE_PATH, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);

  std::string line;
  char ch = 0;
  pollfd p{from_child[0], POLLIN, 0};
  // Reads single bytes up to the line break, waiting at most 10 seconds for each. The parent has
  // closed its copy of the write end, so a child that dies early gives an end of file, and the
  // check below fails with whatever was read.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(from_child[0], &ch, 1) == 1) {
    line.push_back(ch);
  }
  ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
  std::string base = line.substr(std::string("listening on ").size());
  // Drops the line break that ended the read loop, which would otherwise end up inside the shell
  // commands.
  base.pop_back();

  // With an http URL, curl's -T sends the file as a PUT.
  std::string put = "curl -sS -o /dev/null -T '" + file.string() +
                    "' -H 'authorization: Bearer T' -H 'content-type: audio/ogg' '" + base +
                    "/v1/recordings/r1/audio?interruptions=0&client=x'";
  EXPECT_EQ(std::system(put.c_str()), 0);
  // The shell reports the status of the last command in the pipe, which is cmp. A failed download
  // also shows, because its output would not match the file.
  std::string back = "curl -sS '" + base + "/_fake/audio?recording=r1&piece=0' | cmp - '" + file.string() + "'";
  EXPECT_EQ(std::system(back.c_str()), 0);

  ::close(to_child[1]);  // the end of its input ends it
  int status = -1;
  // Waits up to about 10 seconds. WNOHANG makes waitpid return 0 and leave status alone while the
  // child still runs, so -1 afterwards means that it was never collected.
  for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the fake did not end with its input";
  }
  // Being ended by a signal, including the SIGKILL above, fails here as well as a non-zero exit
  // code.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(from_child[0]);
}

// The calls the pages make, sent by a plain HTTP peer so that headers go on the wire exactly as written.
class FakeForPages : public ::testing::Test {
 protected:
  static constexpr const char* page = "http://127.0.0.1:5173";

  void SetUp() override { start(false); }
  // TearDown also runs when SetUp has failed, and then there may be no fake to stop.
  void TearDown() override {
    if (fake) fake->stop();
  }
  // Can be called again within a test to switch the proxy on or off. The old fake is stopped
  // first, and the peer is built anew because it is bound to the fake's address.
  void start(bool front) {
    if (fake) fake->stop();
    fake = FakeService::start({.front = front, .token = "T"});
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url());
  }

  httplib::Response send(const std::string& method, const std::string& path, httplib::Headers headers = {},
                         const std::string& body = {}) {
    return peer->send(method, path, std::move(headers), body);
  }
  // What a browser sends by itself before a cross-origin call that carries an authorization
  // header. It has no token of its own.
  httplib::Response preflight(const std::string& path, const std::string& origin = page) {
    return send("OPTIONS", path,
                {{"Origin", origin},
                 {"Access-Control-Request-Method", "POST"},
                 {"Access-Control-Request-Headers", "authorization,content-type"}});
  }
  httplib::Response me(const std::string& token) {
    return send("GET", "/v1/me", {{"Origin", page}, {"authorization", "Bearer " + token}});
  }
  httplib::Response report(httplib::Headers headers, const std::string& body) {
    headers.emplace("Origin", page);
    return send("POST", "/v1/diag", std::move(headers), body);
  }
  // Gives "(none)" for a missing header, so that it cannot be confused with one that is present
  // but empty.
  static std::string granted(const httplib::Response& answer) {
    return answer.has_header("access-control-allow-origin") ? answer.get_header_value("access-control-allow-origin")
                                                            : "(none)";
  }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FakePeer> peer;
};

TEST_F(FakeForPages, APreflightNeedsNoTokenAndGrantsLoopbackOriginsOnly) {
  struct Case {
    std::string origin;
    bool loopback;
  } cases[] = {
      {"http://127.0.0.1:5173", true},     {"http://localhost:1", true},          {"http://127.0.0.1:65535", true},
      {"http://example.com:5173", false},  {"https://127.0.0.1:5173", false},     {"http://127.0.0.1", false},
      {"http://127.0.0.1:0", false},       {"http://127.0.0.1:65536", false},     {"http://127.0.0.1:80/x", false},
      {"http://127.0.0.1.example:1", false}, {"http://localhost.example:1", false}, {"null", false},
  };
  for (const Case& c : cases) {
    auto answer = preflight("/v1/recordings/r1/audio/chunks", c.origin);
    EXPECT_EQ(answer.status, 204) << c.origin;
    EXPECT_EQ(answer.get_header_value("access-control-allow-methods"), "GET, POST, PUT, PATCH, DELETE") << c.origin;
    EXPECT_EQ(answer.get_header_value("access-control-allow-headers"), "authorization, x-ulvo-lang, content-type")
        << c.origin;
    EXPECT_FALSE(answer.get_header_value("access-control-max-age").empty()) << c.origin;
    // The grant repeats the asking origin. A refused origin still gets 204 and the method list,
    // and only the missing grant makes the browser block the call.
    EXPECT_EQ(granted(answer), c.loopback ? c.origin : "(none)");
    // The answer depends on the Origin header when a grant is given, and Vary tells caches so.
    EXPECT_EQ(answer.get_header_value("vary"), c.loopback ? "Origin" : "") << c.origin;
  }
  // The browser's own requests must not count among the calls the page made.
  EXPECT_TRUE(fake->log().empty());
}

TEST_F(FakeForPages, ErrorsAndFaultRuleAnswersCarryTheOriginGrant) {
  // Fires on every GET of this route, yet the case without a token expects 401: the token is
  // checked before the rule gets its turn.
  fake->add_rule({"GET", "me", "", Fire::Every, 1, FakeStatus{503, "down"}});
  struct Case {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"an unknown token", "GET", "/v1/recordings/r1/audio/chunks", {{"authorization", "Bearer nobody"}}, 401},
      {"no token at all", "GET", "/v1/me", {}, 401},
      {"an unknown resource", "GET", "/v1/elsewhere", {{"authorization", "Bearer T"}}, 404},
      {"a fault rule", "GET", "/v1/me", {{"authorization", "Bearer T"}}, 503},
      {"a refused report", "POST", "/v1/diag", {{"authorization", "Bearer T"}}, 400},
  };
  for (const Case& c : cases) {
    // Without the grant a page cannot read even the status of an error, so each failure is checked
    // with an origin that gets it and one that does not.
    for (bool loopback : {true, false}) {
      httplib::Headers headers = c.headers;
      std::string origin = loopback ? "http://localhost:4000" : "http://example.com:4000";
      headers.emplace("Origin", origin);
      auto answer = send(c.method, c.path, headers);
      EXPECT_EQ(answer.status, c.status) << c.what;
      EXPECT_EQ(granted(answer), loopback ? origin : "(none)") << c.what;
      EXPECT_EQ(answer.get_header_value("vary"), loopback ? "Origin" : "") << c.what;
    }
  }
}

// A rule aimed at a route must hit the page's call, never the preflight before it: the browser would then
// report a CORS failure instead of the answer the test set up.
TEST_F(FakeForPages, PreflightsAreUntouchedByRulesOnMe) {
  struct Case {
    const char* what;
    bool front;
    FaultAction action;
    int status;  // what the call itself gets; 0: no answer at all
  } cases[] = {
      {"a status answer", false, FakeStatus{500, "broken"}, 500},
      {"a hold", false, FakeHold{"never"}, 0},
      {"a raw reply from the proxy", true, ProxyRawReply{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n"}, 502},
      {"a cut at the proxy", true, ProxyCut{0, true}, 0},
  };
  for (const Case& c : cases) {
    // Whether the proxy runs is fixed at the start, so each case gets a new fake, which also
    // leaves the previous case's rule behind.
    start(c.front);
    fake->add_rule({"", "me", "", Fire::Every, 1, c.action});
    auto answer = preflight("/v1/me");
    EXPECT_EQ(answer.status, 204) << c.what;
    EXPECT_EQ(granted(answer), page) << c.what;
    // Cases that end without an answer skip the call itself, since the peer's send returns a plain
    // response and has no way to report that none came.
    if (c.status != 0) { EXPECT_EQ(me("T").status, c.status) << c.what; }
    fake->release("never");
  }
}

TEST_F(FakeForPages, MeAnswersTheIssuedAndSeededTokensOnly) {
  // Each account needs a token and a user. The optional me object is spread out beside user in the
  // /v1/me answer, as the S1 case shows with plan and seats.
  auto seeded = send("POST", "/_fake/accounts", {},
                     R"([{"token":"S1","user":{"id":"s1","name":"Sam"},"me":{"plan":"pro","seats":3}},)"
                     R"({"token":"S2","user":{"id":"s2"}}])");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  // Tokens match exactly. "s1" differs from S1 only in case and is also that user's id, yet it
  // opens nothing.
  struct Case {
    std::string token;
    int status;
    std::string body;
  } cases[] = {
      {"S1", 200, R"({"user":{"id":"s1","name":"Sam"},"plan":"pro","seats":3})"},
      {"S2", 200, R"({"user":{"id":"s2"}})"},
      {"T", 200, R"({"user":{"id":"u-fake","name":"Fake User","email":"fake@example.test"}})"},
      {"nobody", 401, R"({"error":"unauthorized"})"},
      {"", 401, R"({"error":"unauthorized"})"},
      {"s1", 401, R"({"error":"unauthorized"})"},
  };
  for (const Case& c : cases) {
    auto answer = me(c.token);
    EXPECT_EQ(answer.status, c.status) << c.token;
    EXPECT_EQ(answer.body, c.body) << c.token;
  }
  // A seeded token opens the recording routes as the issued one does.
  EXPECT_EQ(send("POST", "/v1/recordings/r1/audio/chunks", {{"authorization", "Bearer S2"}}).status, 200);

  // A reset forgets the seeded accounts but keeps the token the fake was started with.
  ASSERT_EQ(send("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(me("S1").status, 401);
  EXPECT_EQ(send("POST", "/v1/recordings/r1/audio/chunks", {{"authorization", "Bearer S2"}}).status, 401);
  EXPECT_EQ(me("T").status, 200);
}

TEST_F(FakeForPages, AMalformedAccountListSeedsNothing) {
  // Wherever the body is a list, a valid S3 comes first and a bad entry follows. S3 staying
  // unknown shows that the whole list is checked before any account is added.
  const char* bodies[] = {
      "not json",
      R"({"token":"S3","user":{}})",
      R"([{"token":"S3","user":{}},{"user":{}}])",
      R"([{"token":"S3","user":{}},{"token":"","user":{}}])",
      R"([{"token":"S3","user":{}},{"token":7,"user":{}}])",
      R"([{"token":"S3","user":{}},{"token":"S4"}])",
      R"([{"token":"S3","user":{}},{"token":"S4","user":{},"me":[1]}])",
      R"([{"token":"S3","user":{}},{"token":"S4","user":{},"extra":1}])",
      R"([{"token":"S3","user":{}},"S4"])",
  };
  for (const char* body : bodies) {
    EXPECT_EQ(send("POST", "/_fake/accounts", {}, body).status, 400) << body;
    EXPECT_EQ(me("S3").status, 401) << body;
  }
}

TEST_F(FakeForPages, DiagTakesOnlyAnAnonymousReportOfThreeTexts) {
  const std::string good = R"({"kind":"signin-start","detail":"apple attempt 1","build":"b1"})";
  const httplib::Headers json_type{{"Content-Type", "application/json"}};
  // A report must have exactly kind, detail and build, all of them strings. An empty detail
  // passes, and so does another member order, unlike in the join body. A token or a language
  // header would make the report less than anonymous, so either is refused.
  struct Case {
    const char* what;
    httplib::Headers extra;
    std::string body;
    int status;
  } cases[] = {
      {"a report", {}, good, 200},
      {"a report with a token", {{"authorization", "Bearer T"}}, good, 400},
      {"a report with a language", {{"x-ulvo-lang", "de"}}, good, 400},
      {"an extra key", {}, R"({"kind":"k","detail":"d","build":"b","user":"u"})", 400},
      {"a missing key", {}, R"({"kind":"k","detail":"d"})", 400},
      {"a detail that is not a text", {}, R"({"kind":"k","detail":3,"build":"b"})", 400},
      {"a null build", {}, R"({"kind":"k","detail":"d","build":null})", 400},
      {"a list", {}, R"(["k","d","b"])", 400},
      {"not JSON", {}, "kind=k", 400},
      {"a second report", {}, R"({"build":"b2","detail":"","kind":"ui"})", 200},
  };
  for (const Case& c : cases) {
    httplib::Headers headers = json_type;
    headers.insert(c.extra.begin(), c.extra.end());
    auto answer = report(headers, c.body);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    if (c.status == 200) { EXPECT_EQ(answer.body, R"({"ok":true})") << c.what; }
  }
  // As on the recording routes, a charset parameter is enough to be refused.
  for (const char* type : {"text/plain", "application/json; charset=utf-8", "application/x-www-form-urlencoded"}) {
    EXPECT_EQ(report({{"Content-Type", type}}, good).status, 400) << type;
  }

  auto listed = send("GET", "/_fake/diag");
  EXPECT_EQ(listed.status, 200);
  // Only the two accepted reports are listed, in the order they came and with their members in the
  // order sent, so none of the refused ones was kept.
  EXPECT_EQ(listed.body, "[" + good + R"(,{"build":"b2","detail":"","kind":"ui"}])");
  ASSERT_EQ(send("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(send("GET", "/_fake/diag").body, "[]");
}

}  // namespace
}  // namespace ulvo::upload::testing
