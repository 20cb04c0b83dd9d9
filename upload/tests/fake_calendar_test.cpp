// The fake service's calendars, driven over loopback by a plain HTTP peer: the upcoming answer each token was
// given and the default for the rest, the lists, claims and removals of each token's calendars, the offer state
// and reminder bodies it refuses, what a reset forgets, who is let in, the route names rules and the log see, the
// bodies /_fake/bodies gives back, and the control bodies it refuses.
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

// Tokens A and B become known through this seed. T is known without it because the service is
// started with it, and no test seeds Z, which is why Z can stand for an unknown bearer.
const std::string accounts = R"([{"token":"A","user":{"id":"u-a","name":"Ana"}},)"
                             R"({"token":"B","user":{"id":"u-b","name":"Boris"}}])";

// Compared as text, not as parsed JSON, so the order of the members and the absence of spaces
// count. Its `connected` is 0 because it is expected only for tokens without calendars; with
// calendars set, the default answer carries their number instead.
const std::string empty_answer =
    R"({"events":[],"unread":[],"connected":0,"dropped":{"allDay":0,"declined":0},"recorded":[],"answered":[]})";

// Its members out of the usual order, and without `dropped`: it comes back exactly as it was given.
const std::string anas_answer =
    R"({"recorded":[{"accountId":"acc-1","eventId":"ev-old","recordingId":"rec-7"}],)"
    R"("events":[{"id":"ev-standup","accountId":"acc-1","title":"Standup","startsAt":"2026-03-30T08:00:00Z",)"
    R"("endsAt":"2026-03-30T08:15:00Z","allDay":false,"online":{"kind":"meet"}}],)"
    R"("unread":[{"reason":"reconnect","provider":"google","scopeGap":true}],"connected":1,"answered":["ev-old"]})";

// Most members are left out and `connected` is null, so a service that filled gaps or put in its
// own count would fail the comparison.
const std::string boris_answer = R"({"events":[],"connected":null})";

// Reused by several tests and by `answer_for`; it carries no body, and the token is supplied when
// it is sent.
const Call upcoming{"GET", "/v1/calendar/upcoming"};

// A new service and peer are made for every test, so calendars, claims, rules and the log start
// fresh and the tests may run in any order. `send` speaks as a signed-in client with a token,
// while `control` and `set` arrange the service through its /_fake paths without one.
class FakeCalendarRoutes : public ::testing::Test {
 protected:
  // The service must be up before the peer is made, because the peer needs its url. The asserts
  // stop here on failure, and googletest then skips the test body, so no test runs against a null
  // service or unseeded accounts.
  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url());
    ASSERT_EQ(control("POST", "/_fake/accounts", accounts).status, 200);
  }
  // This runs even after SetUp has failed, when `fake` may be null, hence the check. The peer goes
  // first, while the service it talks to is still there.
  void TearDown() override {
    peer.reset();
    if (fake) fake->stop();
  }

  httplib::Response send(const Call& call, const std::string& token) { return peer->send(call, token); }
  // The empty header list means that no bearer goes out: the control paths are expected to answer
  // without one.
  httplib::Response control(const std::string& method, const std::string& path, const std::string& body = {}) {
    return peer->send(method, path, {}, body);
  }
  // Only the members present in the body are replaced for its token, and null clears one. The
  // response is handed back unchecked because some callers expect 200 and others 400.
  httplib::Response set(const std::string& body) { return control("POST", "/_fake/calendar", body); }
  // A JSON body labelled as the pages label it, with the token's bearer.
  httplib::Response send_json(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& token) {
    // The label matters: the scheduled and reminder routes answer 400 to a good body sent without
    // it, as the `unlabelled` calls in their tests show.
    return peer->send(json_call(method, path, body), token);
  }
  // A GET that must be answered 200; its body.
  std::string read(const std::string& path, const std::string& token) {
    auto answer = send({"GET", path}, token);
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value. After a wrong status the body is still returned, so the caller's comparison usually
    // fails as well and shows the text.
    EXPECT_EQ(answer.status, 200) << path << " for " << token << ": " << answer.body;
    return answer.body;
  }
  // The answer's body for the token, after checking it was a 200.
  std::string answer_for(const std::string& token) {
    auto answer = send(upcoming, token);
    EXPECT_EQ(answer.status, 200) << token << ": " << answer.body;
    return answer.body;
  }

  std::unique_ptr<FakeService> fake;
  // Declared after `fake`, so it is also destroyed before it, the same order that TearDown keeps.
  std::unique_ptr<FakePeer> peer;
};

TEST_F(FakeCalendarRoutes, EachTokenIsAnsweredWhatItWasGivenAndTheRestTheEmptyAnswer) {
  // Taken before anything is set, so this is the default itself; T gets it too although it has no
  // seeded account.
  for (const char* token : {"A", "B", "T"}) EXPECT_EQ(answer_for(token), empty_answer) << token;

  // The answer is spliced in as raw text instead of going through Json, so the later comparison is
  // against the very bytes that were sent.
  ASSERT_EQ(set(R"({"token":"A","upcoming":)" + anas_answer + "}").status, 200);
  ASSERT_EQ(set(R"({"token":"B","upcoming":)" + boris_answer + "}").status, 200);
  EXPECT_EQ(answer_for("A"), anas_answer);
  EXPECT_EQ(answer_for("B"), boris_answer);
  EXPECT_EQ(answer_for("T"), empty_answer);
  // The service's own query of hours changes nothing here.
  EXPECT_EQ(send({"GET", "/v1/calendar/upcoming?hours=4"}, "A").body, anas_answer);

  // Lists and claims leave a configured answer alone; so does a body without `upcoming`.
  ASSERT_EQ(set(R"({"token":"A","calendars":[],"identities":[],"claims":{}})").status, 200);
  EXPECT_EQ(answer_for("A"), anas_answer);
  // Null brings back the default for that token alone.
  ASSERT_EQ(set(R"({"token":"A","upcoming":null})").status, 200);
  EXPECT_EQ(answer_for("A"), empty_answer);
  EXPECT_EQ(answer_for("B"), boris_answer);
  // A token that is not yet known may be given its answer ahead of the sign-in that issues it.
  ASSERT_EQ(set(R"({"token":"later","upcoming":)" + boris_answer + "}").status, 200);
  // The order is the point: the answer is stored first and the account seeded after it, so seeding
  // must not clear calendar data already held for that token.
  ASSERT_EQ(control("POST", "/_fake/accounts", R"([{"token":"later","user":{"id":"u-l"}}])").status, 200);
  EXPECT_EQ(answer_for("later"), boris_answer);
}

// T is used here because it needs no seeding after a reset: `answer_for` expects its 200 straight
// away, whereas the test that resets and then reads as A seeds the accounts again first.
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
  // The headers are sent as written, not through the token argument of `send`, so that the scheme
  // and the form of the header can vary. "Basic A" and a bare "A" hold a known token and must
  // still be refused.
  for (const Row& row : rows) {
    auto answer = peer->send("GET", "/v1/calendar/upcoming", row.headers);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (row.status == 401) { EXPECT_EQ(answer.body, R"({"error":"unauthorized"})") << row.what; }
  }
  // A wrong method on a known path is 405, not 404. The log check at the end of the test covers
  // this request too, so it must be recorded under the route's name.
  EXPECT_EQ(send({"POST", "/v1/calendar/upcoming"}, "A").status, 405);

  // The count for "nth" starts when the rule is posted: six requests have reached this path
  // already, yet n = 1 must catch the next one. After that the rule is spent, and the following
  // call gets the configured answer again.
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
  // The loop below would pass on an empty log, so emptiness is ruled out first. The entries must
  // cover the refused, the 405 and the rule-answered requests alike, and the control calls must
  // not show up, since their paths are not this route.
  ASSERT_FALSE(log.empty());
  for (const LogEntry& entry : log) EXPECT_EQ(entry.route, "calendar-upcoming") << entry.target;
}

// A gets a good answer first, so that a refused body has something to damage. The rows are sent
// one after another without repair between them, and the state is checked once at the end.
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
      {"calendars as an object", R"({"token":"A","calendars":{"id":"c1"}})",
       "calendars is a list of objects, each with a text id, or null for none"},
      {"a calendar without an id", R"({"token":"A","calendars":[{"provider":"google"}]})",
       "calendars is a list of objects, each with a text id, or null for none"},
      {"a calendar whose id is a number", R"({"token":"A","calendars":[{"id":1}]})",
       "calendars is a list of objects, each with a text id, or null for none"},
      {"a calendar id given twice", R"({"token":"A","calendars":[{"id":"c1"},{"id":"c1"}]})",
       "the calendar id c1 is listed twice"},
      {"an identity that is a text", R"({"token":"A","identities":["ann@example.com"]})",
       "identities is a list of objects, or null for none"},
      {"claims as a list", R"({"token":"A","claims":[]})", "claims maps each code to {provider, account}, or is null"},
      {"a claim without its account", R"({"token":"A","claims":{"abc":{"provider":"google"}}})",
       "the claim abc is {provider, account}, both texts"},
      // Good calendars beside a bad claim: nothing of the body is taken.
      {"a claim with a member too many",
       R"({"token":"A","calendars":[{"id":"new"}],"claims":{"abc":{"provider":"google","account":"a","x":1}}})",
       "the claim abc is {provider, account}, both texts"},
  };
  for (const Row& row : rows) {
    auto answer = set(row.body);
    EXPECT_EQ(answer.status, 400) << row.what;
    // nlohmann reads a brace list of pairs that start with a text as an object, so this gives
    // {"error":"..."} with the message escaped as needed. The whole body is compared, which makes
    // the wording of each message part of the contract.
    EXPECT_EQ(answer.body, Json({{"error", row.error}}).dump()) << row.what;
  }
  EXPECT_EQ(control("GET", "/_fake/calendar").status, 405);
  // The row with the unknown member `events` also held a valid `upcoming` of {}. Had it been
  // stored before the refusal, A would now be answered {}.
  EXPECT_EQ(answer_for("A"), anas_answer);
  // Two refused rows contained calendars that were well formed by themselves, c1 and new. An empty
  // list shows that neither left a trace.
  EXPECT_EQ(read("/v1/calendars", "A"), R"({"calendars":[]})");
}


// The lists are given back as they came, while the default upcoming answer only takes their count.
// The steps build on each other: set both lists, replace one member at a time, then reset.
TEST_F(FakeCalendarRoutes, EachTokenHasItsOwnCalendarsAndIdentitiesAndTheDefaultAnswerCountsThem) {
  // Members in an odd order and one the routes do not know: listed exactly as given.
  const std::string two = R"([{"provider":"google","id":"c1","account":"ann@example.com","read_state":"reconnect",)"
                          R"("scope_gap":true,"note":"kept"},{"id":"c2","provider":"microsoft","account":"o@x"}])";
  const std::string ids = R"([{"provider":"google","email":"ann@example.com","last_used_at":"2026-03-01T10:00:00Z"}])";
  ASSERT_EQ(set(R"({"token":"A","calendars":)" + two + R"(,"identities":)" + ids + "}").status, 200);
  EXPECT_EQ(read("/v1/calendars", "A"), R"({"calendars":)" + two + "}");
  EXPECT_EQ(read("/v1/identities", "A"), R"({"identities":)" + ids + "}");
  // `two` holds c1 and c2, so the default answer counts 2, even though c1 is marked for
  // reconnecting: the count does not look at read_state.
  EXPECT_EQ(Json::parse(answer_for("A"))["connected"], 2);
  // B is seeded and T is the service's own token; neither may see what was given to A.
  for (const char* other : {"B", "T"}) {
    EXPECT_EQ(read("/v1/calendars", other), R"({"calendars":[]})") << other;
    EXPECT_EQ(read("/v1/identities", other), R"({"identities":[]})") << other;
    EXPECT_EQ(answer_for(other), empty_answer) << other;
  }

  // One member replaced leaves the others; a configured answer says what it says, whatever the calendars.
  ASSERT_EQ(set(R"({"token":"A","identities":null,"upcoming":)" + boris_answer + "}").status, 200);
  EXPECT_EQ(read("/v1/identities", "A"), R"({"identities":[]})");
  EXPECT_EQ(read("/v1/calendars", "A"), R"({"calendars":)" + two + "}");
  // boris_answer has `connected` null and A still has two calendars, so no count is written into a
  // configured answer.
  EXPECT_EQ(answer_for("A"), boris_answer);
  ASSERT_EQ(set(R"({"token":"A","upcoming":null,"calendars":[{"id":"only"}]})").status, 200);
  // With `upcoming` back to null the default is worked out from the list as it is now: the new
  // list replaced the old two rather than joining them, so the count is 1 and not 3.
  EXPECT_EQ(Json::parse(answer_for("A"))["connected"], 1);

  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  // A is seeded again because the reads below need it to be a known bearer; without that they
  // could not tell forgotten calendars from a refused token.
  ASSERT_EQ(control("POST", "/_fake/accounts", accounts).status, 200);
  EXPECT_EQ(read("/v1/calendars", "A"), R"({"calendars":[]})");
  EXPECT_EQ(answer_for("A"), empty_answer);
}

TEST_F(FakeCalendarRoutes, TheOfferStateIsExactlyCardsOfAnEventAndAUtcTimeAndTheAnsweredIds) {
  // Faults in the outer object, and text that is not JSON at all, get this message; faults inside
  // a card get the next one. A row's expected error thus also says how far the check got.
  const std::string shape = "the scheduled state is exactly {cards, answered}, both lists";
  const std::string card = "a card is exactly {eventId, at}: a text and an ISO time in UTC ending in Z";
  // Wraps one card in an otherwise valid state, so that the row's outcome depends on the card
  // alone.
  auto with_card = [](const std::string& inside) { return R"({"cards":[)" + inside + R"(],"answered":[]})"; };
  struct Row {
    const char* what;
    std::string body;
    std::string error;  // empty: taken
  } rows[] = {
      {"nothing armed or answered", R"({"cards":[],"answered":[]})", ""},
      {"a card as toISOString writes it", with_card(R"({"eventId":"ev-1","at":"2026-03-30T07:55:00.000Z"})"), ""},
      {"a time without a fraction, answered ids, members swapped",
       R"({"answered":["ev-0","ev-2"],"cards":[{"at":"2026-03-29T23:59:59Z","eventId":"ev-1"}]})", ""},
      {"answered left out", R"({"cards":[]})", shape},
      {"a member too many", R"({"cards":[],"answered":[],"armed":0})", shape},
      {"cards as an object", R"({"cards":{},"answered":[]})", shape},
      {"not JSON", "cards=[]", shape},
      {"an at without Z", with_card(R"({"eventId":"ev-1","at":"2026-03-30T07:55:00.000"})"), card},
      {"an at with an offset", with_card(R"({"eventId":"ev-1","at":"2026-03-30T09:55:00+02:00"})"), card},
      {"an at with a space for T", with_card(R"({"eventId":"ev-1","at":"2026-03-30 07:55:00Z"})"), card},
      {"an at in month 13", with_card(R"({"eventId":"ev-1","at":"2026-13-30T07:55:00Z"})"), card},
      {"an at with a bare dot", with_card(R"({"eventId":"ev-1","at":"2026-03-30T07:55:00.Z"})"), card},
      {"an at in ms", with_card(R"({"eventId":"ev-1","at":1774857300000})"), card},
      {"an event id that is a number", with_card(R"({"eventId":1,"at":"2026-03-30T07:55:00Z"})"), card},
      {"a card with its meeting's start too",
       with_card(R"({"eventId":"ev-1","at":"2026-03-30T07:55:00Z","startsAt":"2026-03-30T08:00:00Z"})"), card},
      {"an answered id that is a number", R"({"cards":[],"answered":["ev-1",2]})",
       "answered lists event ids, all texts"},
  };
  // The refused times are not all wrong as moments: 09:55+02:00 and 1774857300000 ms both mean
  // 2026-03-30T07:55:00Z, which is accepted in its own form. The form is what is checked, and a
  // fraction may be left out but not be a bare dot.
  for (const Row& row : rows) {
    auto answer = send_json("POST", "/v1/calendar/scheduled", row.body, "A");
    // An empty `error` marks a body that must be taken, answered by 200 and an empty object; a
    // filled one means 400 with that message.
    EXPECT_EQ(answer.status, row.error.empty() ? 200 : 400) << row.what;
    EXPECT_EQ(answer.body, row.error.empty() ? "{}" : Json({{"error", row.error}}).dump()) << row.what;
  }
  // The same body as the first row, which was taken. Only the JSON label is absent, so the 400 can
  // come from nothing else.
  auto unlabelled = send({"POST", "/v1/calendar/scheduled", R"({"cards":[],"answered":[]})"}, "A");
  EXPECT_EQ(unlabelled.status, 400) << unlabelled.body;
}

TEST_F(FakeCalendarRoutes, TheReminderIsTakenOnlyInItsOrderWithAllowedValuesAndTheNextMeCarriesIt) {
  // A seeded account whose /v1/me has members of its own: the reminder joins them, in place once it is there.
  ASSERT_EQ(control("POST", "/_fake/accounts",
                    R"([{"token":"A","user":{"id":"u-a"},"me":{"already":{"mac":false},"lang":"bg"}}])")
                .status,
            200);
  // The order of the members is part of the check, so a body with the right members and values is
  // still refused if they are swapped. Order is also reported for text that is not JSON and for a
  // list.
  const std::string order = "the reminder is exactly {how, leadMin, who}, in that order";
  struct Row {
    const char* what;
    std::string body;
    std::string error;  // empty: taken
  } rows[] = {
      {"off at once for all", R"({"how":"off","leadMin":0,"who":"all"})", ""},
      {"an alarm a minute before", R"({"how":"alarm","leadMin":1,"who":"others"})", ""},
      {"leadMin first", R"({"leadMin":5,"how":"card","who":"others"})", order},
      {"who before leadMin", R"({"how":"card","who":"others","leadMin":5})", order},
      {"who left out", R"({"how":"card","leadMin":5})", order},
      {"a member too many", R"({"how":"card","leadMin":5,"who":"others","sound":true})", order},
      {"a list", R"(["card",5,"others"])", order},
      {"not JSON", "how=card", order},
      {"a how it does not know", R"({"how":"notify","leadMin":5,"who":"others"})", "how is off, card or alarm"},
      {"leadMin as a text", R"({"how":"card","leadMin":"5","who":"others"})", "leadMin is the number 0, 1 or 5"},
      {"leadMin 2", R"({"how":"card","leadMin":2,"who":"others"})", "leadMin is the number 0, 1 or 5"},
      {"leadMin 5.5", R"({"how":"card","leadMin":5.5,"who":"others"})", "leadMin is the number 0, 1 or 5"},
      {"who nobody", R"({"how":"card","leadMin":5,"who":"none"})", "who is others or all"},
      {"the last one taken", R"({"how":"card","leadMin":5,"who":"others"})", ""},
  };
  // Holds the last body that was accepted. The first row has to be a valid one: until then /v1/me
  // would carry no reminder and the placeholder would not match.
  std::string kept = "none yet";
  // The rows depend on their order. The two valid ones at the top leave the alarm reminder in
  // place, the refused ones after them must all still read back that alarm, and the last row then
  // replaces it with the card.
  for (const Row& row : rows) {
    auto answer = send_json("PUT", "/v1/me/reminder", row.body, "A");
    if (row.error.empty()) {
      EXPECT_EQ(answer.status, 200) << row.what;
      // An accepted body comes back character for character under `reminder`, which works as a
      // text comparison because the rows are written without spaces.
      EXPECT_EQ(answer.body, R"({"reminder":)" + row.body + "}") << row.what;
      kept = row.body;
    } else {
      EXPECT_EQ(answer.status, 400) << row.what;
      EXPECT_EQ(answer.body, Json({{"error", row.error}}).dump()) << row.what;
    }
    // A refused body leaves the last reminder taken.
    EXPECT_EQ(read("/v1/me", "A"),
              R"({"user":{"id":"u-a"},"already":{"mac":false},"lang":"bg","reminder":)" + kept + "}")
        << row.what;
  }

  // The fake's own token has no seeded account: its user stays, and the reminder is that token's alone.
  ASSERT_EQ(send_json("PUT", "/v1/me/reminder", R"({"how":"off","leadMin":1,"who":"all"})", "T").status, 200);
  EXPECT_EQ(read("/v1/me", "T"), R"({"user":{"id":"u-fake","name":"Fake User","email":"fake@example.test"},)"
                                 R"("reminder":{"how":"off","leadMin":1,"who":"all"}})");
  // B never set a reminder, so the member is absent altogether rather than null or a default.
  EXPECT_EQ(read("/v1/me", "B"), R"({"user":{"id":"u-b","name":"Boris"}})");
  // The values are all allowed ones, so only the absent JSON label can be the reason for the 400.
  auto unlabelled = send({"PUT", "/v1/me/reminder", R"({"how":"card","leadMin":5,"who":"all"})"}, "B");
  EXPECT_EQ(unlabelled.status, 400) << unlabelled.body;

  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  // The user of T survives the reset and only the reminder is gone; T can be read at once, without
  // seeding.
  EXPECT_EQ(read("/v1/me", "T"), R"({"user":{"id":"u-fake","name":"Fake User","email":"fake@example.test"}})");
}

// The starting list has c1 and c3 with a gap at c2, so that the choice of a new id can be seen.
// The claims cover a renewal, two new accounts and one that differs from c1 only in letter case.
TEST_F(FakeCalendarRoutes, AClaimAddsOrRenewsACalendarOnceAndOnlyForItsToken) {
  ASSERT_EQ(set(R"({"token":"A","calendars":[)"
                R"({"id":"c1","provider":"google","account":"ann@example.com","read_state":"reconnect",)"
                R"("scope_gap":true,"note":"kept"},{"id":"c3","provider":"microsoft","account":"ann@example.com"}],)"
                R"("claims":{"again":{"provider":"google","account":"ann@example.com"},)"
                R"("bob":{"provider":"google","account":"bob@example.com"},)"
                R"("work":{"provider":"microsoft","account":"ann@work.example"},)"
                R"("other-case":{"provider":"google","account":"Ann@Example.com"}}})")
                .status,
            200);
  // This code is held by B alone. A tries it below and must be refused, and B spends it
  // afterwards.
  ASSERT_EQ(set(R"({"token":"B","claims":{"boris":{"provider":"google","account":"b@example.com"}}})").status, 200);
  auto claim = [&](const std::string& code, const std::string& token) {
    return send_json("POST", "/v1/calendars/claim", Json({{"code", code}}).dump(), token);
  };
  struct Row {
    const char* what;
    std::string code;
    std::string token;
    int status;
    std::string body;
  } rows[] = {
      {"the same provider and account renews c1", "again", "A", 200,
       R"({"calendar":{"id":"c1","provider":"google","account":"ann@example.com"}})"},
      {"a new account takes the first free id", "bob", "A", 200,
       R"({"calendar":{"id":"c2","provider":"google","account":"bob@example.com"}})"},
      {"the next one skips the configured c3", "work", "A", 200,
       R"({"calendar":{"id":"c4","provider":"microsoft","account":"ann@work.example"}})"},
      {"an account in other letter case is another", "other-case", "A", 200,
       R"({"calendar":{"id":"c5","provider":"google","account":"Ann@Example.com"}})"},
      {"a claim used already", "again", "A", 400, R"({"error":"the claim was used already"})"},
      {"a code nobody was given", "abc", "A", 400, R"({"error":"no such claim for this token"})"},
      {"another token's code", "boris", "A", 400, R"({"error":"no such claim for this token"})"},
      {"a token with no calendar data", "again", "T", 400, R"({"error":"no such claim for this token"})"},
  };
  // Each success changes the list for the next row, so the order matters. "again" matches c1 by
  // provider and account and keeps its id; "bob" takes c2; "work" finds c1, c2 and c3 in use and
  // gets c4; "other-case" gets c5. Repeating "again" then fails as already used, which is a
  // different message from an unknown code.
  for (const Row& row : rows) {
    auto answer = claim(row.code, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what;
    EXPECT_EQ(answer.body, row.body) << row.what;
  }
  // Renewal changes c1 in place: read_state goes from reconnect to ok and scope_gap from true to
  // false, while `note` stays. New calendars are appended, so c2 stands after c3 although its
  // number is lower, and c3, which no claim touched, gains no members.
  EXPECT_EQ(read("/v1/calendars", "A"),
            R"({"calendars":[)"
            R"({"id":"c1","provider":"google","account":"ann@example.com","read_state":"ok","scope_gap":false,)"
            R"("note":"kept"},{"id":"c3","provider":"microsoft","account":"ann@example.com"},)"
            R"({"id":"c2","provider":"google","account":"bob@example.com","read_state":"ok","scope_gap":false},)"
            R"({"id":"c4","provider":"microsoft","account":"ann@work.example","read_state":"ok","scope_gap":false},)"
            R"({"id":"c5","provider":"google","account":"Ann@Example.com","read_state":"ok","scope_gap":false}]})");
  // Two configured calendars and three added by claims make 5; the renewal of c1 adds none.
  EXPECT_EQ(Json::parse(answer_for("A"))["connected"], 5);
  EXPECT_EQ(read("/v1/calendars", "B"), R"({"calendars":[]})");
  // A's refused attempt with this code must not have spent it, or B would get 400 here.
  EXPECT_EQ(claim("boris", "B").status, 200);

  // Claims set again can be spent again.
  ASSERT_EQ(set(R"({"token":"A","claims":{"again":{"provider":"google","account":"ann@example.com"}}})").status, 200);
  // The body above sets claims only, so c1 is still listed and this is a second renewal. Setting
  // the code again also clears its used mark.
  EXPECT_EQ(claim("again", "A").status, 200);

  // These cover a code that is not a text, a member too many, no code at all and text that is not
  // JSON. The shape is judged before the code is looked up, which is why the body naming "again"
  // gets this message and not the one for a used claim.
  for (const char* body : {R"({"code":7})", R"({"code":"again","provider":"google"})", R"({})", "again"}) {
    auto answer = send_json("POST", "/v1/calendars/claim", body, "A");
    EXPECT_EQ(answer.status, 400) << body;
    EXPECT_EQ(answer.body, R"({"error":"the claim is exactly {code}, a text"})") << body;
  }
}

// The number of events in a removal's answer comes from the token's configured upcoming answer, by
// matching `accountId` with the calendar's id. It is a count only: the events themselves are left
// where they are.
TEST_F(FakeCalendarRoutes, ARemovalAnswersItsProviderAndItsEventsAndForgetsTheCalendar) {
  // e1 and e3 belong to c1 and e2 to c2, so removing c1 must report 2.
  const std::string events =
      R"({"events":[{"id":"e1","accountId":"c1"},{"id":"e2","accountId":"c2"},{"id":"e3","accountId":"c1"}],)"
      R"("connected":2})";
  ASSERT_EQ(set(R"({"token":"A","calendars":[{"id":"c1","provider":"google","account":"a@x"},)"
                R"({"id":"c2","provider":"microsoft","account":"a@y"},{"id":"a/b c","provider":"google"},)"
                R"({"id":"bare"}],"upcoming":)" + events + "}")
                .status,
            200);
  ASSERT_EQ(set(R"({"token":"B","calendars":[{"id":"c9","provider":"microsoft","account":"b@y"}]})").status, 200);
  auto remove = [&](const std::string& path, const std::string& token) { return send({"DELETE", path}, token); };
  const std::string not_found = R"({"error":"not found"})";
  struct Row {
    const char* what;
    std::string path;
    std::string token;
    int status;
    std::string body;
  } rows[] = {
      {"two of the events are c1's", "/v1/calendars/c1", "A", 200,
       R"({"provider":"google","revoked":true,"events":2})"},
      {"c1 is gone", "/v1/calendars/c1", "A", 404, not_found},
      {"an id nobody has", "/v1/calendars/c7", "A", 404, not_found},
      {"another token's calendar", "/v1/calendars/c9", "A", 404, not_found},
      {"an id decoded from its segment", "/v1/calendars/a%2Fb%20c", "A", 200,
       R"({"provider":"google","revoked":true,"events":0})"},
      {"a calendar without a provider", "/v1/calendars/bare", "A", 200,
       R"({"provider":null,"revoked":true,"events":0})"},
      {"under the default answer no events are counted", "/v1/calendars/c9", "B", 200,
       R"({"provider":"microsoft","revoked":true,"events":0})"},
  };
  // The rows run in order on shared state: the second asks for c1 again and gets 404 because the
  // first removed it. A's 404 for c9 must leave that calendar alone, since B removes it in the
  // last row. In a%2Fb%20c the path has to be split before it is decoded, or the slash inside the
  // id would make an extra segment.
  for (const Row& row : rows) {
    auto answer = remove(row.path, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what;
    EXPECT_EQ(answer.body, row.body) << row.what;
  }
  // The configured answer stays as the test gave it; only the list loses the calendars.
  EXPECT_EQ(answer_for("A"), events);
  // Four calendars were set and three removed, which leaves c2 unchanged.
  EXPECT_EQ(read("/v1/calendars", "A"), R"({"calendars":[{"id":"c2","provider":"microsoft","account":"a@y"}]})");
  // B's only calendar was c9, so the default answer is back to a count of 0.
  EXPECT_EQ(answer_for("B"), empty_answer);
}

// One row per route, each with a call that succeeds for A. Adding a calendar route means adding a
// row here, with whatever set-up its call needs in the body above.
TEST_F(FakeCalendarRoutes, EveryRouteTakesOnlyAKnownBearerAndIsNamedForRulesAndTheLog) {
  ASSERT_EQ(set(R"({"token":"A","calendars":[{"id":"c1","provider":"google"}],)"
                R"("claims":{"abc":{"provider":"google","account":"a@x"}}})")
                .status,
            200);
  struct Row {
    std::string route;
    Call call;
    int status;  // with A's bearer and no rule
  } rows[] = {
      {"calendar-upcoming", {"GET", "/v1/calendar/upcoming"}, 200},
      {"calendars", {"GET", "/v1/calendars"}, 200},
      {"identities", {"GET", "/v1/identities"}, 200},
      {"calendar-scheduled", json_call("POST", "/v1/calendar/scheduled", R"({"cards":[],"answered":[]})"), 200},
      {"me-reminder", json_call("PUT", "/v1/me/reminder", R"({"how":"card","leadMin":5,"who":"all"})"), 200},
      {"calendar-claim", json_call("POST", "/v1/calendars/claim", R"({"code":"abc"})"), 200},
      {"calendar-delete", {"DELETE", "/v1/calendars/c1"}, 200},
  };
  const std::string failed = R"({"error":"calendar down"})";
  for (const Row& row : rows) {
    // An empty token and an unknown one are refused alike, with the same body for every route.
    for (const char* token : {"", "Z"}) {
      auto answer = send(row.call, token);
      EXPECT_EQ(answer.status, 401) << row.route << " with the bearer " << token;
      EXPECT_EQ(answer.body, R"({"error":"unauthorized"})") << row.route;
    }
    // A rule on the route's name stands in for it once, and the route then answers as usual.
    ASSERT_EQ(control("POST", "/_fake/rules",
                      Json::array({{{"route", row.route},
                                    {"fire", "nth"},
                                    {"n", 1},
                                    {"action", {{"kind", "status"}, {"code", 503}, {"body", failed}}}}})
                          .dump())
                  .status,
              200);
    // The rule is posted after the two refused calls, so n = 1 falls on this request.
    auto held = send(row.call, "A");
    EXPECT_EQ(held.status, 503) << row.route;
    EXPECT_EQ(held.body, failed) << row.route;
    // The claim "abc" and the calendar c1 can each be used up only once. A 200 here therefore also
    // shows that neither the two 401 calls nor the one answered by the rule reached the stored
    // data.
    auto answer = send(row.call, "A");
    EXPECT_EQ(answer.status, row.status) << row.route << ": " << answer.body;
    std::vector<LogEntry> log = fake->log();
    // Each row makes four requests: two refused, one held by the rule and one answered. The assert
    // comes before the loop because `log.size() - 4` is unsigned and would wrap round to a huge
    // index on a shorter log.
    ASSERT_GE(log.size(), 4u);
    for (std::size_t i = log.size() - 4; i < log.size(); ++i) {
      EXPECT_EQ(log[i].route, row.route) << log[i].method << " " << log[i].target;
    }
  }
  // The last request logged was the deletion of c1, so its entry carries the id taken from the
  // path.
  EXPECT_EQ(fake->log().back().id, "c1");

  struct Wrong {
    Call call;
    int status;
  } wrong[] = {
      {{"POST", "/v1/calendars"}, 405},
      {{"GET", "/v1/calendars/claim"}, 405},
      {{"GET", "/v1/calendars/c1"}, 405},
      {{"PUT", "/v1/calendar/scheduled"}, 405},
      {{"GET", "/v1/me/reminder"}, 405},
      {{"DELETE", "/v1/calendars/c1/events"}, 404},
      {{"DELETE", "/v1/calendars/"}, 404},
  };
  // A known path with another method gives 405, while a path that no route fits gives 404, such as
  // one with a segment after the id or with an empty id. c1 was deleted above and a GET on it is
  // still 405, so the method is judged without looking for the calendar.
  for (const Wrong& row : wrong) {
    EXPECT_EQ(send(row.call, "A").status, row.status) << row.call.method << " " << row.call.path;
  }
  // The connect call keeps its own route and its own checks.
  auto connect = send_json("POST", "/v1/calendars/connect", "{}", "A");
  EXPECT_EQ(connect.status, 400) << connect.body;
  // "connect" must not be taken for a calendar id: the POST gives 400 from the route's own checks
  // and is logged under that route's name, not as a 405 on a calendar.
  EXPECT_EQ(fake->log().back().route, "calendar-connect");
}

TEST_F(FakeCalendarRoutes, TheBodiesEndpointGivesEachRoutesJsonBodiesInArrivalOrder) {
  auto bodies = [&](const std::string& query) { return control("GET", "/_fake/bodies" + query); };
  // Taken, refused by the route, answered by a rule in its place: each was received.
  ASSERT_EQ(control("POST", "/_fake/rules",
                    R"([{"route":"calendar-scheduled","fire":"nth","n":3,"action":{"kind":"status","code":500}}])")
                .status,
            200);
  // Three bodies with three fates: the first is taken, the second is refused because "late" is not
  // a time, and the third meets the rule with n = 3 and gets 500.
  const std::vector<std::string> sent = {
      R"({"cards":[{"eventId":"ev-1","at":"2026-03-30T07:55:00.000Z"}],"answered":[]})",
      R"({"answered":["ev-0"],"cards":[{"at":"late","eventId":"ev-2"}]})",
      R"({"cards":[],"answered":["ev-1","ev-0"]})",
  };
  // The statuses are not looked at, because here only the receipt of the bodies counts. The calls
  // must stay in this order for the rule to fall on the third.
  for (const std::string& body : sent) send_json("POST", "/v1/calendar/scheduled", body, "A");
  // The members are in an order that the reminder route refuses, and the body must still be
  // listed, with that order kept.
  send_json("PUT", "/v1/me/reminder", R"({"who":"all","how":"card","leadMin":5})", "B");
  send_json("POST", "/v1/calendar/scheduled", "not json", "A");
  send({"GET", "/v1/calendars"}, "A");
  // A route outside the calendars, reached without a token.
  ASSERT_EQ(peer->send("POST", "/v1/diag", {{"Content-Type", "application/json"}},
                       R"({"kind":"k","detail":"d","build":"b"})")
                .status,
            200);

  auto scheduled = bodies("?route=calendar-scheduled");
  ASSERT_EQ(scheduled.status, 200);
  // Four posts went to this route but three bodies are listed: "not json" does not parse and is
  // left out. The rest come back in arrival order with their members as sent.
  EXPECT_EQ(scheduled.body, "[" + sent[0] + "," + sent[1] + "," + sent[2] + "]");
  EXPECT_EQ(bodies("?route=me-reminder").body, R"([{"who":"all","how":"card","leadMin":5}])");
  EXPECT_EQ(bodies("?route=diag").body, R"([{"kind":"k","detail":"d","build":"b"}])");
  // This route was called, but by a GET without a body, so it adds nothing. The two routes below
  // were not called at all and also give an empty list, not an error.
  EXPECT_EQ(bodies("?route=calendars").body, "[]");
  EXPECT_EQ(bodies("?route=calendar-claim").body, "[]");
  EXPECT_EQ(bodies("?route=recordings-create").body, "[]");

  struct Refused {
    const char* query;
    std::string error;
  } refused[] = {
      {"", "the bodies are asked for with route=NAME"},
      {"?route=", "the bodies are asked for with route=NAME"},
      {"?route=calendar-schedule", "no route is named calendar-schedule"},
  };
  // An absent name and an empty one get the same message. A name one letter short of a real route
  // is refused rather than answered with [], so that a misspelt name in a test cannot pass for
  // "nothing was sent".
  for (const Refused& row : refused) {
    auto answer = bodies(row.query);
    EXPECT_EQ(answer.status, 400) << row.query;
    EXPECT_EQ(answer.body, Json({{"error", row.error}}).dump()) << row.query;
  }

  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  // The route name is still known after the reset; only the bodies kept for it are gone.
  EXPECT_EQ(bodies("?route=calendar-scheduled").body, "[]");
}

}  // namespace
}  // namespace ulvo::upload::testing
