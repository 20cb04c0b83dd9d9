#pragma once
// The fixture of the meeting store's route tests: a fake service with three accounts (A and B share a team, C is
// in none), a plain peer that sends paths as written (the tests percent-encode by hand), and the calls on the
// fake's control that those tests share.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_service.hpp"
#include "upload/tests/fake_peer.hpp"

namespace ulvo::upload::testing {

inline const std::string team_accounts =
    R"([{"token":"A","user":{"id":"u-a","name":"Ana"},"me":{"team":{"id":"t-1","role":"member"}}},)"
    R"({"token":"B","user":{"id":"u-b","name":"Boris"},"me":{"team":{"id":"t-1","role":"owner"}}},)"
    R"({"token":"C","user":{"id":"u-c","name":"Sam"},"me":{"team":null}}])";

// A call that a fault rule on `route` answers in the route's place.
struct RouteCall {
  std::string route;
  Call call;
};

class StoreFixture : public ::testing::Test {
 protected:
  using Json = nlohmann::ordered_json;

  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url(), FakePeer::Paths::AsWritten);
    ASSERT_EQ(control("POST", "/_fake/accounts", team_accounts).status, 200);
  }
  void TearDown() override {
    peer.reset();
    if (fake) fake->stop();
  }

  httplib::Response send(const Call& call, const std::string& token = "A") { return peer->send(call, token); }
  httplib::Response control(const std::string& method, const std::string& path, const std::string& body = {}) {
    return peer->send(method, path, {}, body);
  }
  httplib::Response seed_people(const std::string& owner, const Json& people) {
    return control("POST", "/_fake/people", Json{{"owner", owner}, {"people", people}}.dump());
  }
  Json held_people(const std::string& owner) {
    return Json::parse(control("GET", "/_fake/people?owner=" + owner).body);
  }
  Json roster(const std::string& token = "A") { return Json::parse(send({"GET", "/v1/people"}, token).body)["people"]; }

  // Each row's rule answers `code` with the route's name as the body, in the route's place, and the log still
  // names the route. The rules stay set: the test checks afterwards that nothing was stored.
  void expect_rules_stand_in(const std::vector<RouteCall>& rows, int code) {
    for (const RouteCall& row : rows) {
      Json rule{{"route", row.route}, {"action", {{"kind", "status"}, {"code", code}, {"body", row.route}}}};
      ASSERT_EQ(control("POST", "/_fake/rules", rule.dump()).status, 200);
      auto answer = send(row.call);
      EXPECT_EQ(answer.status, code) << row.route;
      EXPECT_EQ(answer.body, row.route);
      EXPECT_EQ(fake->log().back().route, row.route);
    }
  }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FakePeer> peer;
};

}  // namespace ulvo::upload::testing
