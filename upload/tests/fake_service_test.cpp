#include <gtest/gtest.h>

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
#include "upload/tests/loopback.hpp"
#include "upload/tests/temp_dir.hpp"

extern char** environ;

namespace ulvo::upload::testing {
namespace {

const std::string q = "interruptions=2&durationSec=61.5&client=a%20b";

// Raw requests to the fake, so that its own checks are what is tested.
class FakeStrictness : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    ASSERT_TRUE(fake);
  }
  void TearDown() override { fake->stop(); }

  HttpAnswer call(Method method, const std::string& tail, std::optional<std::string> body = std::nullopt,
                  std::vector<Header> extra = {}, const std::string& token = "T") {
    std::vector<Header> headers{{"authorization", "Bearer " + token}, {"x-ulvo-lang", ""}};
    for (Header& h : extra) headers.push_back(std::move(h));
    HttpRequest request{method, fake->url() + "/v1/recordings/r1/audio" + tail, headers, std::nullopt};
    if (body) {
      bodies.push_back(std::move(*body));
      request.body = as_bytes(bodies.back());
    }
    auto answer = c.send(request);
    EXPECT_TRUE(answer) << (answer ? "" : describe_http_error(answer.error()));
    return answer ? *answer : HttpAnswer{};
  }
  HttpAnswer put_chunk(const std::string& where, const std::string& bytes) {
    return call(Method::Put, "/chunks/" + where, bytes, {{"content-type", "application/octet-stream"}});
  }
  std::string begin(const std::string& query, std::uint64_t total) {
    auto answer = call(Method::Post, "/multipart" + query,
                       R"({"mime":"audio/ogg","totalBytes":)" + std::to_string(total) + "}",
                       {{"content-type", "application/json"}});
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.body;
  }

  std::unique_ptr<FakeService> fake;
  HttpClient c = *HttpClient::open(test_settings());
  std::list<std::string> bodies;
};

TEST_F(FakeStrictness, WrongRequestsGetTheirStatus) {
  ASSERT_EQ(put_chunk("0/1", "abc").status, 200);
  auto upload_id = nlohmann::json::parse(begin("?piece=2", 10))["uploadId"].get<std::string>();
  std::string encoded = percent_encode(upload_id);
  std::string raw_id = upload_id;
  std::replace(raw_id.begin(), raw_id.end(), ' ', '_');  // a space cannot go on the wire at all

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
         return call(Method::Post, "/chunks/join?" + q, R"({"streams":[{"bytes":3,"stream":0}],"mime":"audio/ogg"})");
       },
       400},
      {"a join listing a missing stream",
       [&] { return call(Method::Post, "/chunks/join?" + q, R"({"mime":"m","streams":[{"bytes":3,"stream":9}]})"); },
       409},
      {"a join whose bytes differ",
       [&] { return call(Method::Post, "/chunks/join?" + q, R"({"mime":"m","streams":[{"bytes":4,"stream":0}]})"); },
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
         return call(Method::Post, "/multipart/complete?uploadId=" + encoded, std::nullopt, {{"content-length", "0"}});
       },
       409},
      {"a missing x-ulvo-knows", [&] { return call(Method::Post, "/pieces?" + q, R"({"count":2})"); }, 400},
      {"pieces not in place",
       [&] {
         return call(Method::Post, "/pieces?" + q, R"({"count":2})", {{"x-ulvo-knows", "401,404,410,413,422"}});
       },
       409},
      {"a wrong token", [&] { return call(Method::Post, "/chunks", std::nullopt, {}, "other"); }, 401},
      {"an unknown route", [&] { return call(Method::Post, "/elsewhere"); }, 404},
      {"a wrong method", [&] { return call(Method::Get, "/chunks"); }, 405},
  };
  for (const Case& c : cases) EXPECT_EQ(c.request().status, c.status) << c.what;

  fake->configure({.max_chunk = 2});
  EXPECT_EQ(put_chunk("5/1", "abc").status, 413);
  EXPECT_EQ(call(Method::Delete, "/chunks").status, 200);
  EXPECT_EQ(call(Method::Delete, "/chunks").status, 404);
}

TEST_F(FakeStrictness, ARefusedChunkLeavesNoStreamBehind) {
  EXPECT_EQ(put_chunk("7/2", "x").status, 409);
  EXPECT_EQ(call(Method::Post, "/chunks").body, R"({"held":[],"max":0})");
  EXPECT_EQ(call(Method::Post, "/chunks/join?" + q, R"({"mime":"m","streams":[{"bytes":0,"stream":7}]})").status,
            409);
  EXPECT_EQ(call(Method::Delete, "/chunks").status, 404);
}

// A bad pattern must fail where the rule is added, never later in a proxy worker, where it would end the process.
TEST(FakeRules, ABadPathPatternIsRefusedWhenTheRuleIsAdded) {
  auto fake = FakeService::start({.front = true, .token = "T"});
  ASSERT_TRUE(fake);
  auto refused = fake->add_rules_json(nlohmann::json{{"path", "("}, {"action", {{"kind", "stall"}}}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "bad rule: the path is not a regular expression");
  EXPECT_THROW(fake->add_rule({"", "", "(", Fire::Every, 1, ProxyStall{}}), std::regex_error);

  HttpClient c = *HttpClient::open(test_settings());
  auto answer = c.send({Method::Post, fake->url() + "/v1/recordings/r1/audio/chunks",
                        {{"authorization", "Bearer T"}, {"x-ulvo-lang", ""}}, std::nullopt});
  ASSERT_TRUE(answer) << describe_http_error(answer.error());
  EXPECT_EQ(answer->status, 200);
  fake->stop();
}

TEST_F(FakeStrictness, SinglePutIsStoredByteExactWithItsQuery) {
  std::string bytes = as_string(random_bytes(70000));
  auto answer = call(Method::Put, "?" + q, bytes, {{"content-type", "audio/ogg"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, R"({"status":"uploaded","error":null})");
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->bytes == bytes);
  EXPECT_EQ(stored->content_type, "audio/ogg");
  EXPECT_EQ(stored->query, (Pairs{{"interruptions", "2"}, {"durationSec", "61.5"}, {"client", "a b"}}));
  EXPECT_EQ(fake->log().back().body_length, bytes.size());
}

TEST_F(FakeStrictness, ChunksThenJoinOneStreamAndTwo) {
  ASSERT_EQ(put_chunk("0/1", "abc").status, 200);
  ASSERT_EQ(put_chunk("0/2", "de").status, 200);
  ASSERT_EQ(put_chunk("0/1", "ABC").status, 200);  // a resent chunk of the same size replaces it
  EXPECT_EQ(call(Method::Post, "/chunks").body, R"({"held":[{"stream":0,"chunks":[3,2],"reach":5}],"max":0})");
  auto one = call(Method::Post, "/chunks/join?" + q, R"({"mime":"audio/ogg","streams":[{"bytes":5,"stream":0}]})");
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "ABCde");

  ASSERT_EQ(put_chunk("1/1", "xyz").status, 200);
  auto two = call(Method::Post, "/chunks/join?" + q,
                  R"({"mime":"audio/ogg","streams":[{"bytes":5,"stream":0},{"bytes":3,"stream":1}]})");
  EXPECT_EQ(two.status, 200);
  EXPECT_EQ(two.body, "{}");
  EXPECT_EQ(fake->audio("r1", 1)->bytes, "ABCde");
  EXPECT_EQ(fake->audio("r1", 2)->bytes, "xyz");
  auto joined = call(Method::Post, "/pieces?" + q, R"({"count":2})", {{"x-ulvo-knows", "401,404,410,413,422"}});
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "ABCdexyz");
}

TEST_F(FakeStrictness, MultipartResumesFromHaveAndStartsOverAfterADrop) {
  fake->configure({.part_size = 4});
  auto first = nlohmann::json::parse(begin("", 10));
  EXPECT_EQ(first["totalParts"], 3);
  EXPECT_EQ(first["have"], nlohmann::json::array());
  std::string id = percent_encode(first["uploadId"].get<std::string>());
  EXPECT_NE(id.find("%2F"), std::string::npos);
  EXPECT_EQ(call(Method::Put, "/multipart/3?uploadId=" + id, "ij").status, 200);
  EXPECT_EQ(call(Method::Put, "/multipart/1?uploadId=" + id, "abcd").status, 200);

  auto resumed = nlohmann::json::parse(begin("", 10));
  EXPECT_EQ(resumed["uploadId"], first["uploadId"]);
  EXPECT_EQ(resumed["have"], nlohmann::json::array({1, 3}));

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
  EXPECT_EQ(call(Method::Put, "/multipart/1?uploadId=" + next, "abcd").status, 409);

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
  fake->configure({.pieces_conflict_body = "piece 3 is missing"});
  auto missing = call(Method::Post, "/pieces?" + q, R"({"count":3})", {{"x-ulvo-knows", "401,404,410,413,422"}});
  EXPECT_EQ(missing.status, 409);
  EXPECT_EQ(missing.body, "piece 3 is missing");
  auto joined = call(Method::Post, "/pieces?" + q, R"({"count":2})", {{"x-ulvo-knows", "401,404,410,413,422"}});
  EXPECT_EQ(joined.status, 200);
  EXPECT_EQ(fake->audio("r1", 0)->bytes, "one-two");
}

// The standalone binary, driven the way the benchmark and the page tests drive it.
TEST(FakeServiceBinary, StoresWhatCurlSendsAndEndsWithItsInput) {
  TempDir dir;
  std::filesystem::path file = dir.write("f", as_string(random_bytes(200000)));
  int to_child[2], from_child[2];
  ASSERT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
  ASSERT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
  const char* argv[] = {ULVO_FAKE_SERVICE_PATH, "--port", "0", "--token", "T", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ULVO_FAKE_SERVICE_PATH, &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_child[0]);
  ::close(from_child[1]);

  std::string line;
  char ch = 0;
  pollfd p{from_child[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(from_child[0], &ch, 1) == 1) {
    line.push_back(ch);
  }
  ASSERT_TRUE(line.starts_with("listening on http://127.0.0.1:")) << line;
  std::string base = line.substr(std::string("listening on ").size());
  base.pop_back();

  std::string put = "curl -sS -o /dev/null -T '" + file.string() +
                    "' -H 'authorization: Bearer T' -H 'content-type: audio/ogg' '" + base +
                    "/v1/recordings/r1/audio?interruptions=0&client=x'";
  EXPECT_EQ(std::system(put.c_str()), 0);
  std::string back = "curl -sS '" + base + "/_fake/audio?recording=r1&piece=0' | cmp - '" + file.string() + "'";
  EXPECT_EQ(std::system(back.c_str()), 0);

  ::close(to_child[1]);  // the end of its input ends it
  int status = -1;
  for (int i = 0; i < 1000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    ADD_FAILURE() << "the fake did not end with its input";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ::close(from_child[0]);
}

}  // namespace
}  // namespace ulvo::upload::testing
