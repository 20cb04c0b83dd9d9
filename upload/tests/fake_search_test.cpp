// The fake service's timed transcripts, speaker names, people and search, driven over loopback by a plain HTTP
// peer: who may read and change them, the bodies and queries the routes refuse, a new name joining the owner's
// people, and which meetings a search finds with which snippets.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <vector>

#include "upload/tests/store_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

// The transcript holds "Ivan" three times: the first two fall inside its snippet's window, the third outside.
const std::string sync_transcript =
    "speaker_0: Good evening everyone, thanks for joining us tonight. Before we start, Ivan asked for the notes. "
    "Ivan, can you walk us through the roadmap? speaker_1: Sure, and Ivan owns the budget.";
// The raw literals join into one JSON text, parsed once before the tests run. "Мария" is spoken
// here and is missing from the meeting's transcript, so a search for it that lists the notes as
// its one hit also shows that segments are not searched.
const Json sync_segments = Json::parse(
    R"([{"i":0,"start":2.4,"speaker":"speaker_0","words":[{"t":"Good","s":2.4},{"t":"evening","s":2.9}]},)"
    R"({"i":1,"start":7.0,"speaker":"speaker_1","words":[{"t":"Мария","s":7.0},{"t":"here.","s":7.6}]}])");
// 50 я, a blank, Ёлка, a blank and 50 ю: a window of 80 code points is not 80 bytes here.
std::string long_cyrillic() {
  // That makes 50 + 1 + 4 + 1 + 50 = 106 code points but 210 bytes, since each Cyrillic letter
  // takes two bytes in UTF-8. A window cut by bytes would end at another place than the search
  // test expects.
  std::string out;
  for (int i = 0; i < 50; ++i) out += "я";
  out += " Ёлка ";
  for (int i = 0; i < 50; ++i) out += "ю";
  return out;
}

// The seeds differ where the tests need them to. a-gone is the newest and holds both "offsite" and
// "roadmap", so it would lead those results if deletion were not honoured. a-old has "roadmap" in
// four fields and no durationSec. a-bare and a-old carry no visibility and stay out of the team
// scope. b-org is listed before b-own though it started an hour earlier, so a result in seed order
// differs from one that is newest first. Changing a date, a shared word or a visibility here moves
// expectations in several tests.
Json meetings() {
  return Json::array({
      {{"id", "a-sync"}, {"owner", "u-a"}, {"title", "Roadmap sync"}, {"startedAt", "2026-03-28T22:10:00Z"},
       {"status", "done"}, {"durationSec", 95}, {"visibility", "org"},
       {"speakers", Json::parse(R"([{"label":"speaker_0","name":"Ana","source":"user"}])")},
       {"notes", "Follow up with Мария"}, {"summary", "Ship the beta on Friday"}, {"transcript", sync_transcript},
       {"segments", sync_segments}},
      {{"id", "a-bare"}, {"owner", "u-a"}, {"title", "Ёлка plans"}, {"startedAt", "2026-03-28T21:30:00Z"},
       {"status", "done"}, {"durationSec", 1800}, {"summary", long_cyrillic()},
       {"transcript", "Иван: Как мина седмицата?"}},
      {{"id", "a-old"}, {"owner", "u-a"}, {"title", "Roadmap review"}, {"startedAt", "2025-12-30T09:00:00Z"},
       {"status", "done"}, {"notes", "the roadmap"}, {"summary", "Roadmap"}, {"transcript", "roadmap"}},
      {{"id", "a-gone"}, {"owner", "u-a"}, {"title", "Offsite roadmap"}, {"startedAt", "2026-03-29T09:00:00Z"},
       {"visibility", "org"}, {"deleted", true}},
      {{"id", "b-org"}, {"owner", "u-b"}, {"title", "Team offsite"}, {"startedAt", "2026-03-28T08:00:00Z"},
       {"status", "done"}, {"visibility", "org"}, {"summary", "The venue is booked"}},
      {{"id", "b-own"}, {"owner", "u-b"}, {"title", "Offsite budget"}, {"startedAt", "2026-03-28T09:00:00Z"},
       {"visibility", "own"}},
  });
}

// Ana's people: one carrying the list of its meetings, whose count the roster answers, and one holding the id
// the fake would give the first person it adds itself.
const Json people = Json::parse(R"([
  {"id":"p-ivan","name":"Ivan Georgiev","last_at":"2026-03-28T22:10:00Z","relationship":"colleague","meetings":[
    {"id":"a-sync","title":"Roadmap sync","startedAt":"2026-03-28T22:10:00Z","durationSec":95,"note":"leads",
     "mentions":["Ivan asked for the notes."]},
    {"id":"a-old","title":"Roadmap review","startedAt":"2025-12-30T09:00:00Z","durationSec":60}]},
  {"id":"p-1","name":"Dana Koleva","meetings":2}])");

// The body goes out as given, so a row can send a wrong shape, a list or a broken text. Rows that
// need another content type build their Call by hand instead.
Call name_call(const std::string& id, const std::string& body) {
  return json_call("PUT", "/v1/recordings/" + id + "/speakers", body);
}
// The query is appended without any escaping. Callers must percent-encode it themselves, which is
// also what lets a test send a broken escape or bytes that are not UTF-8.
Call search_call(const std::string& query) { return {"GET", "/v1/search?" + query}; }

// GoogleTest builds a new fixture object for each test and runs SetUp before it, so every test
// starts by seeding the same meetings and u-a's people, and may then rename speakers or replace
// people.
class FakeMeetingTexts : public StoreFixture {
 protected:
  void SetUp() override {
    // The base must be set up first, because the seeding below already talks to the service
    // through control.
    StoreFixture::SetUp();
    // A fatal assertion leaves just the function it stands in, so a failure inside the base's
    // SetUp would still return here. Without this check the seeding would run against a half-built
    // fixture.
    if (HasFatalFailure()) return;
    auto seeded = control("POST", "/_fake/recordings", meetings().dump());
    // When seeding fails, the fatal assertion in SetUp keeps the test body from running, and the
    // service's answer is printed as the reason.
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    // Just u-a gets people. The roster test relies on this when it expects an empty list for the
    // teammate.
    ASSERT_EQ(seed_people("u-a", people).status, 200);
  }
  // Reads the speakers from the control side rather than through the public routes, so a test can
  // compare what is held with what those routes answer. A meeting without the key gives an empty
  // list, and a body that is not JSON throws, which GoogleTest reports as a failure.
  Json speakers_of(const std::string& id) {
    return Json::parse(control("GET", "/_fake/recordings/" + id).body).value("speakers", Json::array());
  }
};

TEST_F(FakeMeetingTexts, SegmentsAnswerTheirMeetingsViewersWithTheSeededListTheSpeakersAndTheLength) {
  // ordered_json keeps its keys in a sequence and compares them in that order, so this object also
  // fixes the order of the answer's keys: segments, speakers, durationSec.
  const Json sync = {{"segments", sync_segments},
                     {"speakers", Json::parse(R"([{"label":"speaker_0","name":"Ana","source":"user"}])")},
                     {"durationSec", 95}};
  // An unshared meeting and one the caller is a stranger to get the same 404 and body as an
  // unknown id, so the answer does not tell that they exist. The owner of a deleted meeting gets
  // 410 instead. An empty token stands for a request without a bearer.
  struct Row {
    const char* what;
    std::string path;
    std::string token;
    int status;
    Json body;  // null: not compared
  } rows[] = {
      {"the owner", "/v1/recordings/a-sync/segments", "A", 200, sync},
      {"a teammate, the meeting shared with the team", "/v1/recordings/a-sync/segments", "B", 200, sync},
      {"a meeting without segments or speakers", "/v1/recordings/a-bare/segments", "A", 200,
       {{"segments", Json::array()}, {"speakers", Json::array()}, {"durationSec", 1800}}},
      {"a stranger", "/v1/recordings/a-sync/segments", "C", 404, {{"error", "not found"}}},
      {"a teammate, the meeting not shared", "/v1/recordings/b-own/segments", "A", 404, {{"error", "not found"}}},
      {"an unknown id", "/v1/recordings/never/segments", "A", 404, {{"error", "not found"}}},
      {"a deleted meeting", "/v1/recordings/a-gone/segments", "A", 410, {{"error", "gone"}}},
      {"a query", "/v1/recordings/a-sync/segments?from=0", "A", 400, nullptr},
      {"an empty query", "/v1/recordings/a-sync/segments?", "A", 400, nullptr},
      {"no bearer", "/v1/recordings/a-sync/segments", "", 401, nullptr},
  };
  for (const Row& row : rows) {
    // The expectations in this loop are not fatal, so one wrong row does not hide the rows after
    // it.
    auto answer = send({"GET", row.path}, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    // The answer is parsed just for rows that state a body; the others may be refused with a text
    // of any form, which a parse could throw on.
    if (!row.body.is_null()) { EXPECT_EQ(Json::parse(answer.body), row.body) << row.what; }
  }
  // The path is a valid one that answers GET with 200, so the 405 is about the method alone.
  EXPECT_EQ(send({"POST", "/v1/recordings/a-sync/segments"}).status, 405);
  // The timed transcript has its own route: neither the meeting nor the list carries it.
  EXPECT_FALSE(Json::parse(send({"GET", "/v1/recordings/a-sync"}).body).contains("segments"));
  // A seed's segments are typed, so that a fixture's slip shows at once.
  auto mistyped = control(
      "POST", "/_fake/recordings",
      R"([{"id":"x","segments":[{"i":0,"start":1,"speaker":"speaker_0","words":[{"t":1,"s":1}]}]}])");
  EXPECT_EQ(mistyped.status, 400) << mistyped.body;
}

// The rows share one meeting and run in order, so the accepted ones build on each other: speaker_1
// is added, speaker_0 is renamed with speaker_1 still in the list, speaker_12 is added and then
// taken away by its empty name. Moving or dropping an accepted row changes the bodies expected
// after it.
TEST_F(FakeMeetingTexts, ASpeakerNameIsTakenOnlyInItsExactFormAndOnlyFromTheOwner) {
  // Given for an extra key, a missing name, a null name and a list around an otherwise good
  // object.
  const std::string refused_shape =
      R"({"error":"a speaker is named with {label, name}, both texts, and nothing else"})";
  const std::string refused_label = R"({"error":"a label is speaker_ and a number"})";
  // The expected body is a string, not a Json, so the comparison is exact text: key order, no
  // blanks between tokens, and names as plain UTF-8. The emoji is sent as an escaped surrogate
  // pair and must come back as the character itself, while a lone half of a pair is refused. The
  // length limit counts code points: 60 times "é" passes at 120 bytes, and 61 is refused.
  struct Row {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;  // empty: not compared
  } rows[] = {
      {"a label without a number", name_call("a-sync", R"({"label":"speaker_","name":"Ivan"})"), "A", 400,
       refused_label},
      {"a label of letters", name_call("a-sync", R"({"label":"speaker_x","name":"Ivan"})"), "A", 400, refused_label},
      {"a label in capitals", name_call("a-sync", R"({"label":"Speaker_1","name":"Ivan"})"), "A", 400, refused_label},
      {"an extra key", name_call("a-sync", R"({"label":"speaker_1","name":"Ivan","source":"user"})"), "A", 400,
       refused_shape},
      {"no name", name_call("a-sync", R"({"label":"speaker_1"})"), "A", 400, refused_shape},
      {"a name that is not a text", name_call("a-sync", R"({"label":"speaker_1","name":null})"), "A", 400,
       refused_shape},
      {"a list", name_call("a-sync", R"([{"label":"speaker_1","name":"Ivan"}])"), "A", 400, refused_shape},
      {"61 code points", name_call("a-sync", R"({"label":"speaker_1","name":")" + repeated("é", 61) + R"("})"), "A",
       400, R"({"error":"the name is longer than 60 characters"})"},
      {"a lone surrogate", name_call("a-sync", R"({"label":"speaker_1","name":"Iv\ud800an"})"), "A", 400,
       R"({"error":"a text holds half of a surrogate pair"})"},
      {"text/plain", {"PUT", "/v1/recordings/a-sync/speakers", R"({"label":"speaker_1","name":"Ivan"})",
                      {{"Content-Type", "text/plain"}}},
       "A", 400, R"({"error":"the body must be sent as application/json"})"},
      {"a charset", {"PUT", "/v1/recordings/a-sync/speakers", R"({"label":"speaker_1","name":"Ivan"})",
                     {{"Content-Type", "application/json; charset=utf-8"}}},
       "A", 400, R"({"error":"the body must be sent as application/json"})"},
      {"a teammate who sees the meeting", name_call("a-sync", R"({"label":"speaker_1","name":"Ivan"})"), "B", 403,
       R"({"error":"only the owner may change this recording"})"},
      {"a stranger", name_call("a-sync", R"({"label":"speaker_1","name":"Ivan"})"), "C", 404,
       R"({"error":"not found"})"},
      {"a POST", json_call("POST", "/v1/recordings/a-sync/speakers", R"({"label":"speaker_1","name":"Ivan"})"), "A",
       405, ""},
      // What the route takes, in this order: a new label is appended, a held one changes in its place, an empty
      // name takes the entry away, and a service's own entry becomes the user's once named.
      {"a new label", name_call("a-sync", R"({"label":"speaker_1","name":"Ivan Georgiev"})"), "A", 200,
       R"({"speakers":[{"label":"speaker_0","name":"Ana","source":"user"},)"
       R"({"label":"speaker_1","name":"Ivan Georgiev","source":"user"}]})"},
      {"a held label, renamed", name_call("a-sync", R"({"label":"speaker_0","name":"Ана Петрова"})"), "A", 200,
       R"({"speakers":[{"label":"speaker_0","name":"Ана Петрова","source":"user"},)"
       R"({"label":"speaker_1","name":"Ivan Georgiev","source":"user"}]})"},
      {"60 code points", name_call("a-sync", R"({"label":"speaker_12","name":")" + repeated("é", 60) + R"("})"), "A",
       200, ""},
      {"an empty name", name_call("a-sync", R"({"label":"speaker_12","name":""})"), "A", 200,
       R"({"speakers":[{"label":"speaker_0","name":"Ана Петрова","source":"user"},)"
       R"({"label":"speaker_1","name":"Ivan Georgiev","source":"user"}]})"},
      {"an empty name of a label not held", name_call("a-sync", R"({"label":"speaker_7","name":""})"), "A", 200, ""},
      {"a meeting without speakers", name_call("a-bare", R"({"label":"speaker_0","name":"\ud83d\ude00 Joy"})"), "A",
       200, R"({"speakers":[{"label":"speaker_0","name":"😀 Joy","source":"user"}]})"},
  };
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (!row.body.empty()) { EXPECT_EQ(answer.body, row.body) << row.what; }
  }
  // The meeting and the segments answer with what the last change left.
  Json named = Json::parse(R"([{"label":"speaker_0","name":"Ана Петрова","source":"user"},)"
                           R"({"label":"speaker_1","name":"Ivan Georgiev","source":"user"}])");
  // speaker_12 was added and removed, and the empty name for speaker_7 had nothing to remove, so
  // two entries remain. The rows that left their body unchecked are covered by this comparison.
  EXPECT_EQ(speakers_of("a-sync"), named);
  EXPECT_EQ(Json::parse(send({"GET", "/v1/recordings/a-sync/segments"}).body)["speakers"], named);
  EXPECT_EQ(Json::parse(send({"GET", "/v1/recordings/a-sync"}).body)["speakers"], named);
}

TEST_F(FakeMeetingTexts, ANewNameJoinsTheOwnersPeopleOnceAndAKnownOneInAnotherCaseDoesNot) {
  // The roster gives a count where the seed gave a list: Ivan's two listed meetings become 2,
  // while Dana's number passes through. Key order counts in the comparison, and meetings stands
  // right after name here although Ivan's seed has it last.
  const Json seeded_roster = Json::parse(R"([
    {"id":"p-ivan","name":"Ivan Georgiev","meetings":2,"last_at":"2026-03-28T22:10:00Z","relationship":"colleague"},
    {"id":"p-1","name":"Dana Koleva","meetings":2}])");
  // Checked before anything is named, so that a later difference comes from the names and not from
  // the seeding.
  EXPECT_EQ(roster(), seeded_roster);
  // The order matters: speaker_4 and speaker_6 are known people just because speaker_3 and
  // speaker_5 added them one row earlier. The two new names cover two ranges of Cyrillic capitals:
  // М (U+041C) lowers by 32 to U+043C, but Ѐ (U+0400) lowers by 80 to U+0450, so a single offset
  // for both would take "ѐлена" for a new person.
  struct Name {
    const char* label;
    const char* name;
  } names[] = {
      {"speaker_1", "IVAN GEORGIEV"},   // Ivan Georgiev, another case
      {"speaker_2", "  dana koleva "},  // Dana Koleva, blanks around
      {"speaker_3", "Мария Колева"},    // new
      {"speaker_4", "МАРИЯ КОЛЕВА"},    // the new one again, Cyrillic capitals
      {"speaker_5", "Ѐлена"},           // new
      {"speaker_6", "ѐлена"},           // the Ѐ–Џ row lowered
      {"speaker_1", ""},                // a removal names nobody
  };
  for (const Name& n : names) {
    // Building the body with dump lets the library quote the name, and the blanks around "  dana
    // koleva " reach the service as typed.
    auto answer = send(name_call("a-sync", Json{{"label", n.label}, {"name", n.name}}.dump()));
    EXPECT_EQ(answer.status, 200) << n.name << ": " << answer.body;
  }
  // A teammate's names are refused before they could join anybody's people.
  EXPECT_EQ(send(name_call("a-sync", R"({"label":"speaker_8","name":"Boris Friend"})"), "B").status, 403);

  // New people follow the seeded ones in the order they joined, with a count of 1 and neither
  // last_at nor relationship.
  Json expected = seeded_roster;
  // The first id the fake makes, p-1, is Dana's already.
  expected.push_back({{"id", "p-2"}, {"name", "Мария Колева"}, {"meetings", 1}});
  // The name stays as it was first typed; the lowercase repeat does not replace it. Seven calls
  // leave four people: two seeded and two new.
  expected.push_back({{"id", "p-3"}, {"name", "Ѐлена"}, {"meetings", 1}});
  EXPECT_EQ(roster(), expected);
  // The control keeps a seeded person's meetings whole.
  Json held = held_people("u-a");
  // Fatal, because the next line indexes into the list.
  ASSERT_EQ(held.size(), 4u);
  EXPECT_EQ(held[0], people[0]);
  // Both views of the teammate are empty: u-a's people do not show up there, and the refused
  // "Boris Friend" did not join.
  EXPECT_EQ(roster("B"), Json::array());
  EXPECT_EQ(held_people("u-b"), Json::array());
}

TEST_F(FakeMeetingTexts, PeopleAreSeededWholeOrNotAtAllAndResetForgetsThem) {
  // The row with a count as a text puts a good person, p-x, before the bad one. A seed stored
  // person by person would leave p-x behind, and the comparison after the loop would catch it.
  struct Row {
    const char* what;
    std::string method;
    std::string path;
    std::string body;
    int status;
  } rows[] = {
      {"no owner", "POST", "/_fake/people", R"({"people":[]})", 400},
      {"people not a list", "POST", "/_fake/people", R"({"owner":"u-a","people":{}})", 400},
      {"a count as a text", "POST", "/_fake/people",
       R"({"owner":"u-a","people":[{"id":"p-x","name":"X","meetings":1},{"id":"p-y","name":"Y","meetings":"2"}]})",
       400},
      {"a negative count", "POST", "/_fake/people",
       R"({"owner":"u-a","people":[{"id":"p-x","name":"X","meetings":-1}]})", 400},
      {"a meeting without its title", "POST", "/_fake/people",
       R"({"owner":"u-a","people":[{"id":"p-x","name":"X","meetings":[{"id":"m","startedAt":"t","durationSec":1}]}]})",
       400},
      {"an id twice", "POST", "/_fake/people",
       R"({"owner":"u-a","people":[{"id":"p-x","name":"X","meetings":1},{"id":"p-x","name":"Y","meetings":1}]})",
       400},
      {"not JSON", "POST", "/_fake/people", "{", 400},
      {"a read without an owner", "GET", "/_fake/people", "", 400},
      {"a deletion", "DELETE", "/_fake/people", "", 405},
      {"the roster with a query", "GET", "/v1/people?limit=5", "", 400},
  };
  for (const Row& row : rows) {
    // Public paths go through send, the others through the control. The one public row has no
    // body, so none is passed on for it.
    auto answer = row.path.starts_with("/v1/") ? send({row.method, row.path}) : control(row.method, row.path, row.body);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
  }
  // None of the refused seeds changed Ana's people; a new seed replaces them.
  EXPECT_EQ(held_people("u-a"), people);
  // Ivan and Dana must be gone afterwards: a seed replaces the owner's list and does not merge
  // into it. A count of 0 is accepted, while -1 was refused above.
  ASSERT_EQ(seed_people("u-a", Json::parse(R"([{"id":"p-z","name":"Zara","meetings":0}])")).status, 200);
  EXPECT_EQ(roster(), Json::parse(R"([{"id":"p-z","name":"Zara","meetings":0}])"));
  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(held_people("u-a"), Json::array());
}

// Each refused row breaks one rule of an otherwise plain query. Limits run from 1 to 50, with 0
// and 51 just outside and both ends accepted. "%20%09" decodes to a blank and a tab, which leaves
// no word; "%FF" decodes to a byte that UTF-8 never uses; "%E" lacks its second hex digit.
TEST_F(FakeMeetingTexts, TheSearchRefusesAnyQueryButQLimitAndTheTeamScopeInThatOrder) {
  struct Row {
    const char* what;
    std::string query;
    int status;
  } rows[] = {
      {"the keys in the wrong order", "limit=12&q=ivan", 400},
      {"the scope first", "scope=org&q=ivan&limit=12", 400},
      {"no limit", "q=ivan", 400},
      {"a scope of mine", "q=ivan&limit=12&scope=mine", 400},
      {"a key after the scope", "q=ivan&limit=12&scope=org&page=2", 400},
      {"a limit of 0", "q=ivan&limit=0", 400},
      {"a limit of 51", "q=ivan&limit=51", 400},
      {"a limit with a leading zero", "q=ivan&limit=012", 400},
      {"a limit that is not a number", "q=ivan&limit=ten", 400},
      {"an empty q", "q=&limit=12", 400},
      {"a q of blanks", "q=%20%09&limit=12", 400},
      {"a q that is not UTF-8", "q=%FF&limit=12", 400},
      {"a broken escape", "q=%E&limit=12", 400},
      {"a limit of 1", "q=ivan&limit=1", 200},
      {"a limit of 50 in the team scope", "q=ivan&limit=50&scope=org", 200},
  };
  for (const Row& row : rows) {
    auto answer = send(search_call(row.query));
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
  }
  // No query at all is refused like an incomplete one. The next two calls carry a valid query, so
  // their 405 and 401 come from the method and the missing bearer.
  EXPECT_EQ(send({"GET", "/v1/search"}).status, 400);
  EXPECT_EQ(send({"POST", "/v1/search?q=ivan&limit=12"}).status, 405);
  EXPECT_EQ(send(search_call("q=ivan&limit=12"), "").status, 401);
}

TEST_F(FakeMeetingTexts, TheSearchFindsEveryWordOrBroadensNewestFirstInItsScope) {
  using Ids = std::vector<std::string>;
  // A meeting must hold every word, in whichever fields. If none does, those holding some of the
  // words are returned and broadened is true. "roadmap ivan" finds a-sync alone, although a-old
  // has "roadmap"; "review sync" is in no single meeting, so both a-sync and a-old come back. When
  // even that finds nothing, broadened stays false.
  struct Case {
    const char* what;
    std::string query;
    std::string token;
    Ids ids;
    bool broadened;
  } cases[] = {
      {"one word", "q=ivan&limit=12", "A", {"a-sync"}, false},
      // Literal: the Cyrillic Иван of a-bare is not ivan.
      {"one word, capitals", "q=IVAN&limit=12", "A", {"a-sync"}, false},
      {"two words, one nowhere", "q=ivan%20zebra&limit=12", "A", {"a-sync"}, true},
      {"two words in two fields", "q=ivan%20friday&limit=12", "A", {"a-sync"}, false},
      // Percent-decoding alone: a plus is one more character of the word, as the page never sends it for a blank.
      {"a plus", "q=ivan+friday&limit=12", "A", {}, false},
      {"every word beats some", "q=roadmap%20ivan&limit=12", "A", {"a-sync"}, false},
      {"some words, newest first", "q=review%20sync&limit=12", "A", {"a-sync", "a-old"}, true},
      {"newest first, the deleted one left out", "q=roadmap&limit=12", "A", {"a-sync", "a-old"}, false},
      {"at most the limit", "q=roadmap&limit=1", "A", {"a-sync"}, false},
      {"nothing anywhere", "q=zebra&limit=12", "A", {}, false},
      {"Cyrillic capitals", "q=%D0%9C%D0%90%D0%A0%D0%98%D0%AF&limit=12", "A", {"a-sync"}, false},
      {"a teammate's meeting, mine", "q=offsite&limit=12", "A", {}, false},
      {"a teammate's meeting, the team scope", "q=offsite&limit=12&scope=org", "A", {"b-org"}, false},
      {"the team scope holds the caller's shared ones", "q=roadmap&limit=12&scope=org", "A", {"a-sync"}, false},
      {"the owner's own, mine", "q=offsite&limit=12", "B", {"b-own", "b-org"}, false},
      {"the team scope outside a team", "q=offsite&limit=12&scope=org", "C", {}, false},
  };
  for (const Case& c : cases) {
    auto answer = send(search_call(c.query), c.token);
    // Fatal, since an error answer has no results to read below.
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    Json found = Json::parse(answer.body);
    Ids ids;
    // The ids are collected in the order of the answer, so comparing the two vectors checks the
    // sorting as well as the selection.
    for (const Json& result : found["results"]) ids.push_back(result["id"]);
    EXPECT_EQ(ids, c.ids) << c.what;
    // A missing key would read as null, which is not equal to false, so the answer has to carry
    // broadened in every case.
    EXPECT_EQ(found["broadened"], c.broadened) << c.what;
  }
}

TEST_F(FakeMeetingTexts, ASearchResultCarriesUpToThreeHitsWithEveryOccurrenceInTheWindowWrapped) {
  // The first Ivan 38 code points in, both Ivans of the window wrapped, the third one past its end left out.
  const std::string ivan_window =
      " joining us tonight. Before we start, \x02Ivan\x03 asked for the notes. \x02Ivan\x03, can you wa";
  // A window is 80 code points around the field's first match, not counting the \x02 and \x03
  // marks. For "Ivan" that is 38 + 4 + 38; for "roadmap", of odd length, 36 + 7 + 37, the spare
  // one going after the word. A shorter field is given whole. The literal before "beta" is split
  // because a hex escape takes in every hex digit that follows, and b and e are such digits.
  struct Case {
    const char* what;
    std::string query;
    Json result;  // the first result
  } cases[] = {
      {"two occurrences in the window", "q=ivan&limit=12",
       {{"id", "a-sync"},
        {"title", "Roadmap sync"},
        {"startedAt", "2026-03-28T22:10:00Z"},
        {"durationSec", 95},
        {"hits", Json::array({{{"field", "transcript"}, {"text", ivan_window}}})}}},
      {"words overlapping at one place wrapped once, a field of each", "q=iva%20ivan%20beta&limit=12",
       {{"id", "a-sync"},
        {"title", "Roadmap sync"},
        {"startedAt", "2026-03-28T22:10:00Z"},
        {"durationSec", 95},
        {"hits", Json::array({{{"field", "summary"}, {"text", "Ship the \x02" "beta\x03 on Friday"}},
                              {{"field", "transcript"}, {"text", ivan_window}}})}}},
      {"Cyrillic capitals, lowered", "q=%D0%9C%D0%90%D0%A0%D0%98%D0%AF&limit=12",
       {{"id", "a-sync"},
        {"title", "Roadmap sync"},
        {"startedAt", "2026-03-28T22:10:00Z"},
        {"durationSec", 95},
        {"hits", Json::array({{{"field", "notes"}, {"text", "Follow up with \x02Мария\x03"}}})}}},
      {"the Ѐ–Џ row lowered, the window in code points", "q=%D1%91%D0%BB%D0%BA%D0%B0&limit=12",
       {{"id", "a-bare"},
        {"title", "Ёлка plans"},
        {"startedAt", "2026-03-28T21:30:00Z"},
        {"durationSec", 1800},
        {"hits", Json::array({{{"field", "title"}, {"text", "\x02Ёлка\x03 plans"}},
                              {{"field", "summary"},
                               {"text", repeated("я", 37) + " \x02Ёлка\x03 " + repeated("ю", 37)}}})}}},
      {"the title and the transcript, an odd length centred", "q=roadmap&limit=12&scope=org",
       {{"id", "a-sync"},
        {"title", "Roadmap sync"},
        {"startedAt", "2026-03-28T22:10:00Z"},
        {"durationSec", 95},
        {"hits", Json::array({{{"field", "title"}, {"text", "\x02Roadmap\x03 sync"}},
                              {{"field", "transcript"},
                               {"text",
                                ". Ivan, can you walk us through the \x02roadmap\x03? speaker_1: Sure, and Ivan owns "
                                "the "}}})}}},
  };
  for (const Case& c : cases) {
    auto answer = send(search_call(c.query));
    ASSERT_EQ(answer.status, 200) << c.what << ": " << answer.body;
    Json found = Json::parse(answer.body);
    // Fatal, so that the first result is not read from an empty list.
    ASSERT_FALSE(found["results"].empty()) << c.what;
    // The whole result is compared, key order included, so an extra hit or a field out of the
    // order title, notes, summary, transcript fails too.
    EXPECT_EQ(found["results"][0], c.result) << c.what;
  }
  // A meeting whose four fields all hold the word: title, notes and summary, the transcript left out.
  Json old = Json::parse(send(search_call("q=roadmap&limit=12")).body)["results"][1];
  // It is the second result because a-sync is newer. It has no durationSec, as the seed gave none,
  // and its summary is the match alone, so the marks enclose the entire text.
  EXPECT_EQ(old, Json({{"id", "a-old"},
                       {"title", "Roadmap review"},
                       {"startedAt", "2025-12-30T09:00:00Z"},
                       {"hits", Json::array({{{"field", "title"}, {"text", "\x02Roadmap\x03 review"}},
                                             {{"field", "notes"}, {"text", "the \x02roadmap\x03"}},
                                             {{"field", "summary"}, {"text", "\x02Roadmap\x03"}}})}}));
}

TEST_F(FakeMeetingTexts, TheNewRoutesAreLoggedByNameAndTheirRulesFire) {
  // With "nth" and n of 1 the rule fires on the first call of the speakers route and lets the
  // second through. Its body is JSON inside a JSON string, hence the escaped quotes.
  ASSERT_EQ(control("POST", "/_fake/rules",
                    R"([{"route":"speakers","fire":"nth","n":1,)"
                    R"("action":{"kind":"status","code":500,"body":"{\"error\":\"busy\"}"}}])")
                .status,
            200);
  auto refused = send(name_call("a-sync", R"({"label":"speaker_1","name":"Ivan Georgiev"})"));
  EXPECT_EQ(refused.status, 500);
  // The status and the body are both the rule's own, passed on unchanged.
  EXPECT_EQ(refused.body, R"({"error":"busy"})");
  // The rule stood in for the route: nothing was named and nobody joined.
  EXPECT_EQ(speakers_of("a-sync").size(), 1u);
  EXPECT_EQ(held_people("u-a").size(), 2u);
  // The same call again, now past the rule: the route itself answers, and speaker_1 joins the
  // seeded speaker_0.
  EXPECT_EQ(send(name_call("a-sync", R"({"label":"speaker_1","name":"Ivan Georgiev"})")).status, 200);
  EXPECT_EQ(speakers_of("a-sync").size(), 2u);
  // These three calls are made for their log entries; their statuses are checked there.
  send({"GET", "/v1/recordings/a-sync/segments"});
  send({"GET", "/v1/people"});
  send(search_call("q=ivan&limit=12"));

  std::vector<std::string> routes;
  // The log holds the call the rule answered too, with its 500. The control's requests, such as
  // the seeding and the rule itself, are not among the expected entries.
  for (const LogEntry& entry : fake->log()) {
    // Route, id and status are joined by single blanks, so an entry without an id shows two blanks
    // in a row, as in "people  200".
    routes.push_back(entry.route + " " + entry.id + " " + std::to_string(entry.status));
  }
  // Comparing the full list in order would also show a call logged twice or under another route's
  // name.
  EXPECT_EQ(routes, (std::vector<std::string>{"speakers a-sync 500", "speakers a-sync 200", "segments a-sync 200",
                                              "people  200", "search  200"}));
}

}  // namespace
}  // namespace ulvo::upload::testing
