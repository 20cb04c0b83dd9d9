// The fake service's public links and who sees a meeting, driven over loopback by a plain HTTP peer: the bodies
// and callers the link routes refuse, a link's life from made to stopped, the page behind its address and the
// openings it counts, the length a test asks of new addresses, the visibility a PATCH sets, and the route names
// that fault rules and cross-origin pages meet.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "upload/tests/store_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

// Markup that would run as script if a page printed it raw. The page test looks for its escaped
// form and for the absence of this exact text, so the title must keep characters that HTML
// escaping changes.
const std::string hostile_title = "<img src=x onerror=alert(1)>";
// Four meetings, each for a different answer to the callers A, B and C. A owns the first three. B
// sees a-org through its visibility and so is refused with 403 there, while A gets 404 for b-own,
// which B keeps to itself. a-gone answers 410. The summary of a-own holds "$&", which a
// regex-style replacement would expand to the matched text, so a page filled that way would show
// it wrongly.
Json meetings() {
  return Json::array({
      {{"id", "a-own"}, {"owner", "u-a"}, {"title", hostile_title}, {"status", "done"},
       {"summary", "Q3 $& costs"}, {"transcript", "speaker_0: the <b>budget</b>"}},
      {{"id", "a-org"}, {"owner", "u-a"}, {"title", "Team sync"}, {"status", "done"}, {"visibility", "org"},
       {"share", "company"}, {"summary", "S"}},
      {{"id", "a-gone"}, {"owner", "u-a"}, {"deleted", true}},
      {{"id", "b-own"}, {"owner", "u-b"}, {"visibility", "own"}, {"summary", "B"}},
  });
}

// The refusals are compared as whole bodies, byte for byte, so a change of wording or of spacing
// in the fake fails here. An unknown id and a meeting the caller may not see share this one body,
// so the answer does not tell them apart.
const std::string not_found = R"({"error":"not found"})";
const std::string gone = R"({"error":"gone"})";
const std::string not_the_owner = R"({"error":"only the owner may change this recording"})";
const std::string json_needed = R"({"error":"the body must be sent as application/json"})";
const std::string level_shape =
    R"({"error":"a link's level is changed with {level, token}, both texts, and nothing else"})";
const std::string stop_shape =
    R"({"error":"a link is stopped without a body or with {token}, a text, and nothing else"})";
const std::string other_token = R"({"error":"the link has another token"})";
const std::string no_link = R"({"link":null})";

std::string link_path(const std::string& id) { return "/v1/recordings/" + id + "/link"; }
Call make_call(const std::string& id) { return {"POST", link_path(id)}; }
// Takes the body as raw text, so a row can send a wrong shape or something that is not JSON at
// all. The overload below builds the well-formed body from a level and a token.
Call level_call(const std::string& id, const std::string& body) { return json_call("PATCH", link_path(id), body); }
Call level_call(const std::string& id, const std::string& level, const std::string& token) {
  return level_call(id, Json{{"level", level}, {"token", token}}.dump());
}
// An empty body stands for a stop that sends none, which needs no token. A stop with an empty JSON
// object has to pass "{}" and is refused, so the two cases stay distinct.
Call stop_call(const std::string& id, const std::string& body = {}) {
  return body.empty() ? Call{"DELETE", link_path(id)} : json_call("DELETE", link_path(id), body);
}

// The type is tested first because get<std::string>() throws on another type, and a missing member
// read through operator[] arrives here as null. The pattern must cover the whole text, with
// exactly three digits of fraction and a closing Z. It checks digits and not the calendar, so a
// month of 99 would pass.
bool is_service_time(const Json& value) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

// Seeds the meetings before each test and gives two views of a meeting: held reads it through the
// control routes, shown_link through the service route as its owner. Tests compare the two to tell
// what is stored from what a caller is shown.
class FakeLinks : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function. Without this check the
    // seeding below would go on with a fixture that was not set up.
    if (HasFatalFailure()) return;
    auto seeded = control("POST", "/_fake/recordings", meetings().dump());
    ASSERT_EQ(seeded.status, 200) << seeded.body;
  }
  // Reads through the control, so it works for deleted meetings and for those the caller could not
  // see. The result is a temporary that may be indexed freely: a missing member then reads as
  // null, so a test that must know the member is absent uses contains.
  Json held(const std::string& id) { return Json::parse(control("GET", "/_fake/recordings/" + id).body); }
  // The link GET /v1/recordings/{id} answers its owner with; null when it has none.
  Json shown_link(const std::string& id) {
    // Goes through send without naming a token, which speaks as the owner of the a- meetings.
    // Reading the meeting this way does not count as an opening of its link, so the count can be
    // checked after each step.
    Json record = Json::parse(send({"GET", "/v1/recordings/" + id}).body);
    return record.value("link", Json());
  }
  // Uses EXPECT because a fatal assertion can only stand in a function returning void. After a
  // refusal the caller may therefore get null instead of a link. On a meeting that already has a
  // link this returns that link, so a test that needs a new address must stop the old one or seed
  // another meeting.
  Json make(const std::string& id) {
    auto answer = send(make_call(id));
    EXPECT_EQ(answer.status, 200) << answer.body;
    return Json::parse(answer.body)["link"];
  }
  // The path of a link's address on this fake.
  std::string page_path(const Json& link) { return link["url"].get<std::string>().substr(fake->url().size()); }
  // Hands back the answer unchecked, since the tests also send settings that must be refused.
  httplib::Response configure(const std::string& body) { return control("POST", "/_fake/config", body); }
};

// Every refusal of the three link routes while no link exists, in one table: the caller, the body's form and
// the meeting's state each decide before the link does.
TEST_F(FakeLinks, TheLinkRoutesRefuseStrangersTeammatesAndMisshapenBodies) {
  // An empty token sends the call without a bearer, as the 401 row shows. No row creates a link,
  // so the rows do not depend on each other's order. The one stop that is allowed here, by the
  // owner, finds nothing to remove and still answers 200.
  struct Row {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;  // empty: not compared
  } rows[] = {
      {"a make, no bearer", make_call("a-own"), "", 401, R"({"error":"unauthorized"})"},
      {"a make, a stranger", make_call("a-own"), "C", 404, not_found},
      {"a make, a teammate who sees the meeting", make_call("a-org"), "B", 403, not_the_owner},
      {"a make, a teammate's meeting not shared", make_call("b-own"), "A", 404, not_found},
      {"a make, an unknown id", make_call("never"), "A", 404, not_found},
      {"a make, a deleted meeting", make_call("a-gone"), "A", 410, gone},
      {"a make with a body", json_call("POST", link_path("a-own"), "{}"), "A", 400,
       R"({"error":"a link is made without a body"})"},
      {"a GET of the link", {"GET", link_path("a-own")}, "A", 405, ""},
      {"a level as text/plain",
       {"PATCH", link_path("a-own"), R"({"level":"summary","token":"x"})", {{"Content-Type", "text/plain"}}}, "A",
       400, json_needed},
      {"a level without a token", level_call("a-own", R"({"level":"transcript"})"), "A", 400, level_shape},
      {"a level with an extra key", level_call("a-own", R"({"level":"transcript","token":"x","opens":0})"), "A",
       400, level_shape},
      {"a level with a number for the token", level_call("a-own", R"({"level":"transcript","token":7})"), "A", 400,
       level_shape},
      {"a level in a list", level_call("a-own", R"([{"level":"transcript","token":"x"}])"), "A", 400, level_shape},
      {"a level that is not JSON", level_call("a-own", "level=transcript&token=x"), "A", 400, level_shape},
      {"a level the sheet has not", level_call("a-own", "full", "x"), "A", 400,
       R"({"error":"the level is summary or transcript"})"},
      {"a level in capitals", level_call("a-own", "Summary", "x"), "A", 400,
       R"({"error":"the level is summary or transcript"})"},
      {"a level of a meeting without a link", level_call("a-own", "transcript", "x"), "A", 404,
       R"({"error":"the recording has no link"})"},
      {"a level, a teammate", level_call("a-org", "transcript", "x"), "B", 403, not_the_owner},
      {"a stop with an empty object", stop_call("a-own", "{}"), "A", 400, stop_shape},
      {"a stop with a number for the token", stop_call("a-own", R"({"token":7})"), "A", 400, stop_shape},
      {"a stop with a level too", stop_call("a-own", R"({"token":"x","level":"summary"})"), "A", 400, stop_shape},
      {"a stop as text/plain", {"DELETE", link_path("a-own"), R"({"token":"x"})", {{"Content-Type", "text/plain"}}},
       "A", 400, json_needed},
      {"a stop, a teammate", stop_call("a-org"), "B", 403, not_the_owner},
      {"a stop, a stranger", stop_call("a-own"), "C", 404, not_found},
      // Stopping what is not there is done already.
      {"a stop of no link", stop_call("a-own"), "A", 200, no_link},
      {"a stop of no link, with a token", stop_call("a-own", R"({"token":"x"})"), "A", 200, no_link},
  };
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (!row.body.empty()) { EXPECT_EQ(answer.body, row.body) << row.what; }
  }
  // Neither a refused make nor a stop of nothing may leave a trace. contains is stricter than
  // comparing with null, as it also fails on a stored link member whose value is null.
  for (const char* id : {"a-own", "a-org", "b-own"}) {
    EXPECT_FALSE(held(id).contains("link")) << id;
  }
}

TEST_F(FakeLinks, ALinkIsMadeOnceChangesLevelWithItsTokenAndStopsForGood) {
  Json link = make("a-own");
  ASSERT_TRUE(link.is_object());
  // ordered_json keeps members in the order they were sent, so this fixes both the names and their
  // order. It also proves that createdAt is not part of what the service answers.
  std::vector<std::string> members;
  for (const auto& [key, value] : link.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"url", "opens", "level", "token"}));
  EXPECT_TRUE(std::regex_match(link["url"].get<std::string>(), std::regex(fake->url() + "/s/[0-9a-z]{16}")))
      << link["url"];
  EXPECT_EQ(link["opens"], 0);
  EXPECT_EQ(link["level"], "summary");
  EXPECT_TRUE(std::regex_match(link["token"].get<std::string>(), std::regex("[0-9a-f]{32}"))) << link["token"];
  const std::string token = link["token"];

  // A second make answers the link as it is; the meeting shows it, and the control also when it was made.
  EXPECT_EQ(make("a-own"), link);
  EXPECT_EQ(shown_link("a-own"), link);
  // The control's copy has createdAt as an extra member. It is checked for its form first and then
  // erased, so that what remains can be compared as a whole with the link the make answered.
  Json stored = held("a-own")["link"];
  EXPECT_TRUE(is_service_time(stored["createdAt"])) << stored;
  stored.erase("createdAt");
  EXPECT_EQ(stored, link);

  // The steps share one link and must run in this order, each starting from what the one before
  // left. The wrong tokens are the right one with a letter added at the end or the front, so a
  // comparison of only a prefix or a suffix would be caught. An empty token is a text and passes
  // the shape check, hence 409 and not 400.
  struct Step {
    const char* what;
    Call call;
    int status;
    std::string level;  // what the meeting shows afterwards; empty: no link
  } steps[] = {
      {"the level with another token", level_call("a-own", "transcript", token + "0"), 409, "summary"},
      {"the level with an empty token", level_call("a-own", "transcript", ""), 409, "summary"},
      {"the transcript too", level_call("a-own", "transcript", token), 200, "transcript"},
      {"the same level again", level_call("a-own", "transcript", token), 200, "transcript"},
      {"the summary only", level_call("a-own", "summary", token), 200, "summary"},
      {"a stop with another token", stop_call("a-own", Json{{"token", "x" + token}}.dump()), 409, "summary"},
      {"a stop with its token", stop_call("a-own", Json{{"token", token}}.dump()), 200, ""},
      {"the level of the stopped link", level_call("a-own", "transcript", token), 404, ""},
      {"a stop again", stop_call("a-own"), 200, ""},
  };
  for (const Step& step : steps) {
    auto answer = send(step.call);
    EXPECT_EQ(answer.status, step.status) << step.what << ": " << answer.body;
    if (step.status == 409) { EXPECT_EQ(answer.body, other_token) << step.what; }
    if (step.status == 200) {
      // The expected answer is the link as first made with only its level replaced, or null after
      // a stop. For "the transcript too" that is the same url, token and opens of 0, with level
      // "transcript". The count stays 0 because no step opens the page.
      Json expected = step.level.empty() ? Json() : link;
      if (!step.level.empty()) expected["level"] = step.level;
      EXPECT_EQ(Json::parse(answer.body), Json({{"link", expected}})) << step.what;
    }
    // Read after refused steps too, to show that a 409 changed neither the level nor the token.
    Json shown = shown_link("a-own");
    if (step.level.empty()) {
      EXPECT_TRUE(shown.is_null()) << step.what << ": " << shown;
    } else {
      EXPECT_EQ(shown["level"], step.level) << step.what;
      EXPECT_EQ(shown["token"], token) << step.what;
    }
  }

  // A link made again is another one: the old address and token lead nowhere.
  Json again = make("a-own");
  EXPECT_NE(again["url"], link["url"]);
  EXPECT_NE(again["token"], link["token"]);
  // The meeting has a link again, so the old token is answered with 409. During the steps the same
  // call got 404, because there was no link then.
  EXPECT_EQ(send(level_call("a-own", "transcript", token)).status, 409);
  EXPECT_EQ(send({"GET", page_path(link)}, "").status, 404);
  // This stop carries no token and still removes a link that exists: the token is checked when it
  // is sent, not demanded.
  auto stopped = send(stop_call("a-own"));
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.body, no_link);
  EXPECT_TRUE(held("a-own")["link"].is_null());

  // What the page sent, in order, for a test to read back.
  Json bodies = Json::parse(control("GET", "/_fake/bodies?route=link-level").body);
  // Six of the steps change the level, two refused for their token, three accepted and one after
  // the stop, and the call with the old token makes seven. Refused bodies are kept as well, so
  // index 2 is the third call, the first one accepted.
  ASSERT_EQ(bodies.size(), 7u);
  EXPECT_EQ(bodies[2], Json({{"level", "transcript"}, {"token", token}}));
}

TEST_F(FakeLinks, TheLinksPageCountsEachOpeningAndShowsTheMeetingsTextsAsText) {
  Json link = make("a-own");
  const std::string path = page_path(link), token = link["token"];
  // opens is a running total, so the rows depend on their order. The four GETs of the exact path
  // raise it from 0 to 4, whatever bearer or query they carry. The other methods and the paths
  // that miss the slug leave it at 4.
  struct Row {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::uint64_t opens;  // afterwards
  } rows[] = {
      {"no bearer", {"GET", path}, "", 200, 1},
      {"a bearer nobody has", {"GET", path}, "nobody", 200, 2},
      {"the owner's bearer", {"GET", path}, "A", 200, 3},
      {"a query", {"GET", path + "?from=qr"}, "", 200, 4},
      {"a POST", {"POST", path}, "", 405, 4},
      {"a DELETE", {"DELETE", path}, "", 405, 4},
      {"an unknown slug", {"GET", "/s/nowhere"}, "", 404, 4},
      {"a longer path", {"GET", path + "/more"}, "A", 404, 4},
      {"a slug one letter longer", {"GET", path + "x"}, "", 404, 4},
      {"the slug in capitals", {"GET", "/S/" + path.substr(3)}, "A", 404, 4},
  };
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    EXPECT_EQ(shown_link("a-own")["opens"], row.opens) << row.what;
  }
  // The level's answer carries the count too, which the sheet shows.
  auto changed = send(level_call("a-own", "transcript", token));
  EXPECT_EQ(Json::parse(changed.body)["link"]["opens"], 4);

  // The level is now "transcript", so this page must hold all three texts, each escaped. This
  // opening is the fifth and the one after the change back to "summary" the sixth, which is the
  // count checked below.
  auto page = send({"GET", path}, "");
  EXPECT_EQ(page.get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << page.body;
  EXPECT_EQ(page.body.find(hostile_title), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("Q3 $&amp; costs"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("the &lt;b&gt;budget&lt;/b&gt;"), std::string::npos) << page.body;
  ASSERT_EQ(send(level_call("a-own", "summary", token)).status, 200);
  page = send({"GET", path}, "");
  EXPECT_EQ(page.body.find("budget"), std::string::npos) << "the summary level shows no transcript";
  EXPECT_EQ(shown_link("a-own")["opens"], 6);

  // A link a test seeds counts the same, and without a token its level cannot change.
  Json seeded = Json::array({{{"id", "seeded"},
                              {"owner", "u-a"},
                              {"link", {{"url", fake->url() + "/s/seededslug"}, {"opens", 5}, {"level", "summary"}}}},
                             {{"id", "dropped"},
                              {"owner", "u-a"},
                              {"deleted", true},
                              {"link", {{"url", fake->url() + "/s/droppedslug"}, {"opens", 0}}}}});
  ASSERT_EQ(control("POST", "/_fake/recordings", seeded.dump()).status, 200);
  EXPECT_EQ(send({"GET", "/s/seededslug"}, "").status, 200);
  EXPECT_EQ(shown_link("seeded")["opens"], 6);
  EXPECT_EQ(send(level_call("seeded", "transcript", "")).status, 409);
  EXPECT_EQ(send({"GET", "/s/droppedslug"}, "").status, 410);
  EXPECT_EQ(held("dropped")["link"]["opens"], 0);

  // Every page's request goes by the route's name, whatever it answered; a deeper path is no page.
  std::size_t pages = 0;
  for (const LogEntry& entry : fake->log()) {
    if (!entry.target.starts_with("/s/")) continue;
    bool page = entry.target.find('/', 3) == std::string::npos;
    EXPECT_EQ(entry.route, page ? "link-open" : "") << entry.target;
    pages += page;
  }
  EXPECT_EQ(pages, 12u);
}

TEST_F(FakeLinks, ALinkUrlLengthMakesEveryNewAddressExactlyThatLong) {
  // The fake's base address, 3 characters for "/s/" and a slug of at least 8. With a base of 22
  // characters the shortest address has 33, a length of 213 leaves 188 for the slug, and the
  // fake's own slug of 16 gives 41.
  const std::size_t shortest = fake->url().size() + 3 + 8;
  std::size_t made = 0;
  struct Row {
    std::size_t length;
    std::size_t expected;  // 0: the fake's own, a slug of 16
  } rows[] = {{shortest, shortest}, {213, 213}, {214, 214}, {4096, 4096}, {0, 0}};
  for (const Row& row : rows) {
    ASSERT_EQ(configure(Json{{"linkUrlLength", row.length}}.dump()).status, 200) << row.length;
    // Each row needs a meeting of its own, since a second make would answer the existing link with
    // its old length.
    std::string id = "m-" + std::to_string(made++);
    ASSERT_EQ(control("POST", "/_fake/recordings", Json::array({{{"id", id}, {"owner", "u-a"}}}).dump()).status, 200);
    std::string url = make(id)["url"];
    EXPECT_EQ(url.size(), row.expected ? row.expected : fake->url().size() + 3 + 16) << row.length;
    EXPECT_TRUE(url.starts_with(fake->url() + "/s/")) << url;
    // The address must also be served, so the longest one has to get through as a request target
    // and not only be handed out.
    EXPECT_EQ(send({"GET", url.substr(fake->url().size())}, "").status, 200) << row.length;
  }

  // Many addresses of the shortest length still lead to one meeting each.
  ASSERT_EQ(configure(Json{{"linkUrlLength", shortest}}.dump()).status, 200);
  // A set drops duplicates, so two meetings given the same address would leave fewer than 20
  // entries.
  std::set<std::string> urls;
  for (int i = 0; i < 20; ++i) {
    std::string id = "short-" + std::to_string(i);
    ASSERT_EQ(control("POST", "/_fake/recordings", Json::array({{{"id", id}, {"owner", "u-a"}}}).dump()).status, 200);
    urls.insert(make(id)["url"].get<std::string>());
  }
  EXPECT_EQ(urls.size(), 20u);

  // A length refused leaves the one set before; null sets the fake's own again.
  for (const std::string& refused : {Json(shortest - 1).dump(), std::string("4097"), std::string("-213"),
                                     std::string("\"213\""), std::string("213.5"), std::string("true")}) {
    auto answer = configure(R"({"linkUrlLength":)" + refused + "}");
    EXPECT_EQ(answer.status, 400) << refused;
    EXPECT_NE(answer.body.find("linkUrlLength"), std::string::npos) << refused << ": " << answer.body;
  }
  // The length set before the refusals was the shortest, so a new link of that length proves that
  // none of them reset or replaced it.
  ASSERT_EQ(control("POST", "/_fake/recordings", R"([{"id":"after","owner":"u-a"}])").status, 200);
  EXPECT_EQ(make("after")["url"].get<std::string>().size(), shortest);
  ASSERT_EQ(configure(R"({"linkUrlLength":null})").status, 200);
  ASSERT_EQ(control("POST", "/_fake/recordings", R"([{"id":"natural","owner":"u-a"}])").status, 200);
  EXPECT_EQ(make("natural")["url"].get<std::string>().size(), fake->url().size() + 3 + 16);
}

TEST_F(FakeLinks, AVisibilityIsPatchedAloneByTheOwnerAsOneOfThreeValues) {
  // The rows build on each other: the third leaves a-own at "org", and the refused ones after it
  // must still find "org" there. a-org starts at "org" from the seed and changes only in the last
  // row.
  struct Row {
    const char* what;
    std::string id;
    std::string body;
    std::string token;
    int status;
    std::string answer;     // empty: not compared
    std::string afterward;  // the visibility the control holds then; empty: none
  } rows[] = {
      {"private", "a-own", R"({"visibility":"private"})", "A", 200, "{}", "private"},
      {"own", "a-own", R"({"visibility":"own"})", "A", 200, "{}", "own"},
      {"org", "a-own", R"({"visibility":"org"})", "A", 200, "{}", "org"},
      {"a value the service has not", "a-own", R"({"visibility":"public"})", "A", 400,
       R"({"error":"the visibility is private, own or org"})", "org"},
      {"an empty value", "a-own", R"({"visibility":""})", "A", 400,
       R"({"error":"the visibility is private, own or org"})", "org"},
      {"a value in capitals", "a-own", R"({"visibility":"Own"})", "A", 400,
       R"({"error":"the visibility is private, own or org"})", "org"},
      {"a value that is not a text", "a-own", R"({"visibility":null})", "A", 400,
       R"({"error":"visibility must be a text"})", "org"},
      {"with the notes", "a-own", R"({"visibility":"own","notes":"x"})", "A", 400,
       R"({"error":"a visibility is patched alone"})", "org"},
      {"with a title", "a-org", R"({"title":"x","visibility":"own"})", "A", 400, "", "org"},
      {"a teammate who sees the meeting", "a-org", R"({"visibility":"private"})", "B", 403, not_the_owner, "org"},
      {"a stranger", "a-org", R"({"visibility":"private"})", "C", 404, not_found, "org"},
      {"the past block's way out", "a-org", R"({"visibility":"private"})", "A", 200, "{}", "private"},
  };
  for (const Row& row : rows) {
    auto answer = send(json_call("PATCH", "/v1/recordings/" + row.id, row.body), row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (!row.answer.empty()) { EXPECT_EQ(answer.body, row.answer) << row.what; }
    // Read through the control and not as the row's caller, because a stranger could not see the
    // meeting to check it.
    EXPECT_EQ(held(row.id).value("visibility", ""), row.afterward) << row.what;
  }
  // A meeting made private leaves the team's list; the one shared with the team joins it.
  Json team = Json::parse(send({"GET", "/v1/recordings?scope=org"}, "B").body)["recordings"];
  ASSERT_EQ(team.size(), 1u) << team;
  EXPECT_EQ(team[0]["id"], "a-own");
  EXPECT_EQ(held("a-org")["share"], "company");
}

// The pages call the link routes from their own origin, and tests aim fault rules at them by name.
TEST_F(FakeLinks, TheLinkRoutesAnswerPreflightsAndFaultRulesByName) {
  for (const char* method : {"POST", "PATCH", "DELETE"}) {
    // Sent by the peer directly and without a bearer, as a browser sends a preflight without
    // credentials. The route must answer it before asking who calls.
    auto preflight = peer->send("OPTIONS", link_path("a-own"),
                                {{"Origin", "http://127.0.0.1:4173"},
                                 {"Access-Control-Request-Method", method},
                                 {"Access-Control-Request-Headers", "authorization, content-type"}});
    EXPECT_EQ(preflight.status, 204) << method;
    EXPECT_NE(preflight.get_header_value("access-control-allow-methods").find(method), std::string::npos) << method;
    EXPECT_NE(preflight.get_header_value("access-control-allow-headers").find("content-type"), std::string::npos);
    EXPECT_EQ(preflight.get_header_value("access-control-allow-origin"), "http://127.0.0.1:4173") << method;
  }
  Json link = make("a-own");
  Call cross = stop_call("a-own", Json{{"token", link["token"]}}.dump());
  // The answer to the real request needs the origin header as well: a browser that passed the
  // preflight still withholds an answer lacking it from the page.
  cross.headers.emplace("Origin", "http://127.0.0.1:4173");
  auto stopped = send(cross);
  EXPECT_EQ(stopped.status, 200);
  EXPECT_EQ(stopped.get_header_value("access-control-allow-origin"), "http://127.0.0.1:4173");

  // The stop above removed the link, so the rules need a new one to act on.
  link = make("a-own");
  const std::string token = link["token"];
  expect_rules_stand_in({{"link-level", level_call("a-own", "transcript", token)},
                         {"link-stop", stop_call("a-own")},
                         {"link-open", {"GET", page_path(link)}},
                         {"link-make", make_call("a-own")}},
                        503);
  // The rules stood in for the routes: the link is as it was made.
  Json stored = held("a-own")["link"];
  stored.erase("createdAt");
  EXPECT_EQ(stored, link);
}

}  // namespace
}  // namespace ulvo::upload::testing
