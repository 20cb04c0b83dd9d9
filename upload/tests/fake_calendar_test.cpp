// The fake service's upcoming meetings, driven over loopback by a plain HTTP peer: the answer each token was
// given, the default for the rest, what a reset forgets, who is let in, and the control bodies it refuses.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "upload/testing/fake_service.hpp"
#include "upload/tests/fake_peer.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::string accounts = R"([{"token":"A","user":{"id":"u-a","name":"Ana"}},)"
                             R"({"token":"B","user":{"id":"u-b","name":"Boris"}}])";

const std::string empty_answer =
    R"({"events":[],"unread":[],"connected":0,"dropped":{"allDay":0,"declined":0},"recorded":[],"answered":[]})";

// Its members out of the usual order, and without `dropped`: it comes back exactly as it was given.
const std::string anas_answer =
    R"({"recorded":[{"accountId":"acc-1","eventId":"ev-old","recordingId":"rec-7"}],)"
    R"("events":[{"id":"ev-standup","accountId":"acc-1","title":"Standup","startsAt":"2026-03-30T08:00:00Z",)"
    R"("endsAt":"2026-03-30T08:15:00Z","allDay":false,"online":{"kind":"meet"}}],)"
    R"("unread":[{"reason":"reconnect","provider":"google","scopeGap":true}],"connected":1,"answered":["ev-old"]})";

const std::string boris_answer = R"({"events":[],"connected":null})";

const Call upcoming{"GET", "/v1/calendar/upcoming"};

class FakeCalendarRoutes : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url());
    ASSERT_EQ(control("POST", "/_fake/accounts", accounts).status, 200);
  }
  void TearDown() override {
    peer.reset();
    if (fake) fake->stop();
  }

  httplib::Response send(const Call& call, const std::string& token) { return peer->send(call, token); }
  httplib::Response control(const std::string& method, const std::string& path, const std::string& body = {}) {
    return peer->send(method, path, {}, body);
  }
  httplib::Response set(const std::string& body) { return control("POST", "/_fake/calendar", body); }
  // The answer's body for the token, after checking it was a 200.
  std::string answer_for(const std::string& token) {
    auto answer = send(upcoming, token);
    EXPECT_EQ(answer.status, 200) << token << ": " << answer.body;
    return answer.body;
  }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FakePeer> peer;
};

TEST_F(FakeCalendarRoutes, EachTokenIsAnsweredWhatItWasGivenAndTheRestTheEmptyAnswer) {
  for (const char* token : {"A", "B", "T"}) EXPECT_EQ(answer_for(token), empty_answer) << token;

  ASSERT_EQ(set(R"({"token":"A","upcoming":)" + anas_answer + "}").status, 200);
  ASSERT_EQ(set(R"({"token":"B","upcoming":)" + boris_answer + "}").status, 200);
  EXPECT_EQ(answer_for("A"), anas_answer);
  EXPECT_EQ(answer_for("B"), boris_answer);
  EXPECT_EQ(answer_for("T"), empty_answer);
  // The service's own query of hours changes nothing here.
  EXPECT_EQ(send({"GET", "/v1/calendar/upcoming?hours=4"}, "A").body, anas_answer);

  // Data for the routes still to come is taken and leaves the answer alone; so does a body without `upcoming`.
  ASSERT_EQ(set(R"({"token":"A","calendars":[],"identities":[],"claims":{}})").status, 200);
  EXPECT_EQ(answer_for("A"), anas_answer);
  // Null brings back the default for that token alone.
  ASSERT_EQ(set(R"({"token":"A","upcoming":null})").status, 200);
  EXPECT_EQ(answer_for("A"), empty_answer);
  EXPECT_EQ(answer_for("B"), boris_answer);
  // A token that is not yet known may be given its answer ahead of the sign-in that issues it.
  ASSERT_EQ(set(R"({"token":"later","upcoming":)" + boris_answer + "}").status, 200);
  ASSERT_EQ(control("POST", "/_fake/accounts", R"([{"token":"later","user":{"id":"u-l"}}])").status, 200);
  EXPECT_EQ(answer_for("later"), boris_answer);
}

TEST_F(FakeCalendarRoutes, AResetForgetsEveryAnswer) {
  ASSERT_EQ(set(R"({"token":"T","upcoming":)" + anas_answer + "}").status, 200);
  ASSERT_EQ(answer_for("T"), anas_answer);
  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(answer_for("T"), empty_answer);
}

TEST_F(FakeCalendarRoutes, OnlyAKnownBearerIsAnsweredAndTheRouteIsNamedForRulesAndTheLog) {
  ASSERT_EQ(set(R"({"token":"A","upcoming":)" + anas_answer + "}").status, 200);
  struct Row {
    const char* what;
    httplib::Headers headers;
    int status;
  } rows[] = {
      {"no bearer", {}, 401},
      {"an unknown token", {{"authorization", "Bearer Z"}}, 401},
      {"another scheme", {{"authorization", "Basic A"}}, 401},
      {"a bare token", {{"authorization", "A"}}, 401},
      {"the known token", {{"authorization", "Bearer A"}}, 200},
  };
  for (const Row& row : rows) {
    auto answer = peer->send("GET", "/v1/calendar/upcoming", row.headers);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (row.status == 401) { EXPECT_EQ(answer.body, R"({"error":"unauthorized"})") << row.what; }
  }
  EXPECT_EQ(send({"POST", "/v1/calendar/upcoming"}, "A").status, 405);

  ASSERT_EQ(control("POST", "/_fake/rules",
                    R"([{"route":"calendar-upcoming","fire":"nth","n":1,)"
                    R"("action":{"kind":"status","code":503,"body":"{\"error\":\"calendar down\"}"}}])")
                .status,
            200);
  auto refused = send(upcoming, "A");
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body, R"({"error":"calendar down"})");
  EXPECT_EQ(answer_for("A"), anas_answer);

  std::vector<LogEntry> log = fake->log();
  ASSERT_FALSE(log.empty());
  for (const LogEntry& entry : log) EXPECT_EQ(entry.route, "calendar-upcoming") << entry.target;
}

TEST_F(FakeCalendarRoutes, TheControlRefusesMalformedBodiesAndChangesNothingThen) {
  ASSERT_EQ(set(R"({"token":"A","upcoming":)" + anas_answer + "}").status, 200);
  struct Row {
    const char* what;
    std::string body;
    std::string error;
  } rows[] = {
      {"not JSON", "{token:A}", "not JSON"},
      {"a list", R"([{"token":"A"}])", "the calendar data is an object"},
      {"no token", R"({"upcoming":{}})", "the calendar data needs a text token"},
      {"an empty token", R"({"token":"","upcoming":{}})", "the calendar data needs a text token"},
      {"a token that is a number", R"({"token":7,"upcoming":{}})", "the calendar data needs a text token"},
      {"upcoming as a list", R"({"token":"A","upcoming":[]})", "upcoming is an object, or null for the empty answer"},
      {"upcoming as a text", R"({"token":"A","upcoming":"none"})",
       "upcoming is an object, or null for the empty answer"},
      {"a member it does not know", R"({"token":"A","upcoming":{},"events":[]})",
       "the calendar data has no member events"},
  };
  for (const Row& row : rows) {
    auto answer = set(row.body);
    EXPECT_EQ(answer.status, 400) << row.what;
    EXPECT_EQ(answer.body, Json({{"error", row.error}}).dump()) << row.what;
  }
  EXPECT_EQ(control("GET", "/_fake/calendar").status, 405);
  EXPECT_EQ(answer_for("A"), anas_answer);
}

}  // namespace
}  // namespace ulvo::upload::testing
