// The fake service's settings routes, driven over loopback by a plain HTTP peer: the bodies and callers they
// refuse, the organisation's members and leaving it, who sees a new meeting and the privacy switch kept in the
// account record, the signed-in devices and how many a sign-out of the others revokes, the ways to sign in down
// to the last, the public links listed, a token that ended, problem reports as JSON and as multipart with their
// picture, and the route names that fault rules and cross-origin pages meet.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "upload/tests/store_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

// The third report of the ordering test carries this as its note and is compared as text, so the
// fake must hand markup back exactly as it came. The seeded member name and meeting title spell
// the same text out again, since a raw string literal cannot take in a constant.
const std::string hostile = "<img src=x onerror=alert(1)>";

// O owns the organisation beside two members, M is one of them, S belongs to none.
Json settings_accounts() {
  // Tests reach into this array by position: index 0 is O, whose sessions, members and role they
  // swap before seeding again, so O has to stay first. M's own list names two members while its
  // team count says 3, which lets a test tell that neither was touched by O's changes. M and S
  // carry no sessions and so get the default device, and S has neither an organisation nor a
  // privacy member.
  return Json::parse(R"([
    {"token":"O","user":{"id":"u-o","name":"Olga"},
     "me":{"team":{"id":"t-1","name":"Q3 $& costs","role":"owner","shareDefault":"private","members":3},
           "privacy":{"improve":false},"already":{"mac":false,"assistant":true}},
     "org":{"members":[{"userId":"u-o","name":"Olga","email":"olga@example.com","role":"owner"},
                       {"userId":"u-m","name":"Mila","email":"mila@example.com","role":"member"},
                       {"userId":"u-n","name":"<img src=x onerror=alert(1)>","email":"","role":"member"}]},
     "sessions":[{"id":"d-1","name":"This laptop","current":true,"last_seen_at":"2026-03-28T08:00:00Z"},
                 {"id":"d-2","name":"Phone","current":false,"last_seen_at":"2026-03-20T10:00:00Z"},
                 {"id":"d-3","name":"Q3 $& costs","current":false,"last_seen_at":null}]},
    {"token":"M","user":{"id":"u-m","name":"Mila"},
     "me":{"team":{"id":"t-1","name":"Q3 $& costs","role":"member","shareDefault":"org","members":3}},
     "org":{"members":[{"userId":"u-o","name":"Olga","email":"olga@example.com","role":"owner"},
                       {"userId":"u-m","name":"Mila","email":"mila@example.com","role":"member"}]}},
    {"token":"S","user":{"id":"u-s","name":"Sam"},"me":{"team":null}}
  ])");
}

// The whole answer for a token seeded without sessions, compared as text, so key order and spacing
// count. The id s-own is also what the tests sign out to end such a token.
const std::string own_sessions_answer =
    R"({"sessions":[{"id":"s-own","name":"Ulvo desktop","current":true,"last_seen_at":null}]})";
const std::string unauthorized = R"({"error":"unauthorized"})";

// A report as the pages write it.
Json report(const Json& recording_id, const std::string& note = "It froze") {
  // ordered_json writes the keys in the order given here, and the listed reports are later
  // compared as text, so moving a key moves it in the expected answer too. A null recording_id
  // stands for a report about no meeting. A number in its place is refused.
  return Json{{"note", note},      {"screen", "profile"},  {"recordingId", recording_id},
              {"build", "b-test"}, {"surface", "windows"}, {"crumbs", "meetings > profile"}};
}
// Takes text and not a Json value, so the refusal table can send a list or a report with a key
// missing through the same helper as a good one.
Call feedback_json(const std::string& body) { return json_call("POST", "/v1/feedback", body); }

// A multipart/form-data body written by hand, as a browser writes a FormData.
struct Part {
  // Name, filename and type are written into the part's headers as they are, without escaping, so
  // a quote or a line break in one of them would end the header early. The bytes may hold anything
  // except the boundary line.
  std::string name;
  std::string bytes;
  // Left empty, the filename attribute is not written at all, which makes the part a plain form
  // field instead of a file.
  std::string filename{};
  std::string type{};
};
// Must not occur inside a part's bytes after a line break and two dashes, because a reader would
// end the part there. The test picture holds a line break followed by two dashes and an x, which
// comes close without matching.
const std::string boundary = "----UlvoTestBoundary7MA4YWxkTrZu0gW";
Call feedback_parts(const std::vector<Part>& parts) {
  std::string body;
  // Each part is a delimiter line, its headers, a blank line and then the bytes. The line break
  // after the bytes belongs to the next delimiter and not to the content, so a picture of 18 bytes
  // must be read back as 18 and not 20.
  for (const Part& part : parts) {
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + part.name + "\"";
    if (!part.filename.empty()) body += "; filename=\"" + part.filename + "\"";
    body += "\r\n";
    if (!part.type.empty()) body += "Content-Type: " + part.type + "\r\n";
    body += "\r\n" + part.bytes + "\r\n";
  }
  // The two dashes after the boundary close the body. With no parts this line is the whole body,
  // which is how the table sends a multipart report of no parts.
  body += "--" + boundary + "--\r\n";
  return {"POST", "/v1/feedback", body, {{"Content-Type", "multipart/form-data; boundary=" + boundary}}};
}
// A JPEG's first and last markers around bytes a careless reader would cut at: a NUL, a CRLF and dashes.
const std::string jpeg("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\r\n--x\xFF\xD9", 18);
// The same 18 bytes in base64: six groups of three give 24 characters without padding. The picture
// is built with an explicit length because it holds NULs, and the constructor that takes only a
// pointer would stop at the first one, after four bytes. Change the bytes, that length and this
// text together, as well as the 18 in the expected log entry.
const std::string jpeg_base64 = "/9j/4AAQSkZJRgANCi0teP/Z";
// Has neither a filename nor a type, as the route wants the report as a plain field. The same JSON
// sent as a file is refused.
Part report_part(const Json& given = report(nullptr)) { return {"report", given.dump()}; }
// The defaults are the one combination the tests see accepted: JPEG bytes, the name shot.jpg and
// the type image/jpeg. A refusal row changes as little as it can, so that the answer points at
// that difference.
Part shot_part(const std::string& bytes = jpeg, const std::string& filename = "shot.jpg",
               const std::string& type = "image/jpeg") {
  return {"shot", bytes, filename, type};
}

Call put(const std::string& path, const std::string& body) { return json_call("PUT", path, body); }
// Sends no body, which these routes insist on: the same paths called with an empty JSON object are
// answered 400. Stopping a meeting's link does take a body, so that test uses json_call instead.
Call remove(const std::string& path) { return {"DELETE", path}; }

// Adds seeded accounts to the store fixture, and small readers on top of its calls. What an
// account may do goes through send() with that account's token, while seeding, resets and the list
// of received reports go through control() on the /_fake/ paths, so a test can look at the
// service's state even after a token has ended.
class FakeSettingsRoutes : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A failed ASSERT in the base set-up returns from that function only, so without this check
    // the seeding would go on after a set-up that had already failed.
    if (HasFatalFailure()) return;
    seed();
  }
  void seed(const Json& accounts = settings_accounts()) {
    // Seeding again replaces what an account has become, so a test can call this between rows to
    // bring back a team that was left, devices signed out or a token that ended.
    auto seeded = control("POST", "/_fake/accounts", accounts.dump());
    ASSERT_EQ(seeded.status, 200) << seeded.body;
    // The first two literals have no comma between them and join into one body, so the loop runs
    // twice: three ways in for O, then one for S. M gets none. The way in i-3 has no provider,
    // which its removal later reports as null.
    for (const char* body : {R"({"token":"O","identities":[{"id":"i-1","provider":"google","email":"olga@example.com"},)"
                             R"({"id":"i-2","provider":"admin"},{"id":"i-3","email":"olga@example.com"}]})",
                             R"({"token":"S","identities":[{"id":"i-s","provider":"apple"}]})"}) {
      ASSERT_EQ(control("POST", "/_fake/calendar", body).status, 200) << body;
    }
  }
  // O again, with another organisation and record.
  void seed_owner(const Json& members, const std::string& role = "owner") {
    // Only the member list and the role change. The team's own member count stays at 3 whatever
    // the length of the list, so rows must not read that count as the size of the list.
    Json accounts = settings_accounts();
    accounts[0]["org"]["members"] = members;
    accounts[0]["me"]["team"]["role"] = role;
    seed(accounts);
  }
  // A call that must be answered 200: its body.
  std::string read(const Call& call, const std::string& token) {
    // A function that returns a value cannot use ASSERT, so a wrong status is recorded and the
    // body is returned all the same. A caller that parses it may then fail a second time, and the
    // message recorded here is the one to read first.
    auto answer = send(call, token);
    EXPECT_EQ(answer.status, 200) << call.method << " " << call.path << " for " << token << ": " << answer.body;
    return answer.body;
  }
  Json me(const std::string& token) { return Json::parse(read({"GET", "/v1/me"}, token)); }
  // The element is copied out on return, before the parsed document it sits in goes away. A key
  // missing from an object reads as null here and does not throw.
  Json members(const std::string& token) { return Json::parse(read({"GET", "/v1/orgs/me"}, token))["org"]["members"]; }
  Json sessions(const std::string& token) { return Json::parse(read({"GET", "/v1/sessions"}, token))["sessions"]; }
  // Returned as text so that tests can compare it exactly. An empty list, written as two brackets,
  // means that no report was taken.
  std::string feedback() { return control("GET", "/_fake/feedback").body; }
};

// Every refusal of the new routes in one table. None of them may change anything: the state is compared after.
TEST_F(FakeSettingsRoutes, EachRouteRefusesWhatItDoesNotTake) {
  // Kept as text and compared as text at the end, so that even a reordered or added member would
  // show. The rows run without seeding in between, so one that changed something could also upset
  // the rows after it.
  const std::string me_before = read({"GET", "/v1/me"}, "O");
  const std::string org_before = read({"GET", "/v1/orgs/me"}, "O");
  const std::string sessions_before = read({"GET", "/v1/sessions"}, "O");
  // Each variant starts from a report the route accepts and breaks one rule, so its refusal can
  // only come from that rule. The one with the extra key serves twice, as plain JSON and inside a
  // multipart body, to show that both ways in check the shape.
  Json extra_key = report(nullptr);
  extra_key["user"] = "u-o";
  Json missing_key = report(nullptr);
  missing_key.erase("crumbs");
  Json numbered = report(7);
  Json null_note = report(nullptr);
  null_note["note"] = nullptr;
  Json listed_crumbs = report(nullptr);
  listed_crumbs["crumbs"] = Json::array({"meetings"});
  // Eight bytes that do not begin as a JPEG does. They are sent once under PNG labels and once
  // under the JPEG name and type, so the second row passes only if the bytes themselves are looked
  // at.
  const std::string png("\x89PNG\r\n\x1A\n", 8);

  struct Row {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;  // empty: not compared
  } rows[] = {
      {"the organisation of no one's", {"GET", "/v1/orgs/me"}, "S", 404, ""},
      {"leaving no organisation", remove("/v1/orgs/members/me"), "S", 404, ""},
      {"an owner leaving members who hold no owner", remove("/v1/orgs/members/me"), "O", 409,
       R"({"error":"only owner"})"},
      {"removing someone who is not a member", remove("/v1/orgs/members/u-x"), "O", 404, ""},
      {"removing a member with a body", json_call("DELETE", "/v1/orgs/members/u-m", "{}"), "O", 400, ""},
      {"a member read as one", {"GET", "/v1/orgs/members/u-m"}, "O", 405, ""},
      {"who sees, as text/plain", {"PUT", "/v1/me/sharing", R"({"default":"org"})", {{"Content-Type", "text/plain"}}},
       "O", 400, R"({"error":"the body must be sent as application/json"})"},
      {"who sees, a value the service has not", put("/v1/me/sharing", R"({"default":"team"})"), "O", 400, ""},
      {"who sees, in capitals", put("/v1/me/sharing", R"({"default":"Org"})"), "O", 400, ""},
      {"who sees, null", put("/v1/me/sharing", R"({"default":null})"), "O", 400, ""},
      {"who sees, with an extra key", put("/v1/me/sharing", R"({"default":"org","members":2})"), "O", 400, ""},
      {"who sees, in a list", put("/v1/me/sharing", R"([{"default":"org"}])"), "O", 400, ""},
      {"who sees, not JSON", put("/v1/me/sharing", "default=org"), "O", 400, ""},
      {"who sees, without a team", put("/v1/me/sharing", R"({"default":"own"})"), "S", 409, ""},
      {"who sees, with POST", json_call("POST", "/v1/me/sharing", R"({"default":"org"})"), "O", 405, ""},
      {"the switch as a text", put("/v1/me/privacy", R"({"improve":"true"})"), "O", 400, ""},
      {"the switch as a number", put("/v1/me/privacy", R"({"improve":1})"), "O", 400, ""},
      {"the switch empty", put("/v1/me/privacy", "{}"), "O", 400, ""},
      {"the switch with an extra key", put("/v1/me/privacy", R"({"improve":true,"crash":true})"), "O", 400, ""},
      {"the switch as text/plain", {"PUT", "/v1/me/privacy", R"({"improve":true})", {{"Content-Type", "text/plain"}}},
       "O", 400, ""},
      {"the account deleted with a body", json_call("DELETE", "/v1/me", "{}"), "O", 400, ""},
      {"the record posted to", json_call("POST", "/v1/me", "{}"), "O", 405, ""},
      {"a device the account has not", remove("/v1/sessions/d-9"), "O", 404, ""},
      {"another token's device", remove("/v1/sessions/d-2"), "M", 404, ""},
      {"the other devices with a body", json_call("DELETE", "/v1/sessions", "{}"), "O", 400, ""},
      {"the devices posted to", json_call("POST", "/v1/sessions", "{}"), "O", 405, ""},
      {"a way in the account has not", remove("/v1/identities/i-9"), "O", 404, ""},
      {"another token's way in", remove("/v1/identities/i-s"), "O", 404, ""},
      {"the last way in", remove("/v1/identities/i-s"), "S", 409, R"({"error":"last way in"})"},
      {"a way in removed with a body", json_call("DELETE", "/v1/identities/i-1", "{}"), "O", 400, ""},
      {"the links posted to", json_call("POST", "/v1/links", "{}"), "O", 405, ""},
      {"a report as text/plain", {"POST", "/v1/feedback", report(nullptr).dump(), {{"Content-Type", "text/plain"}}},
       "O", 400, ""},
      {"a report with a charset",
       {"POST", "/v1/feedback", report(nullptr).dump(), {{"Content-Type", "application/json; charset=utf-8"}}}, "O",
       400, ""},
      {"a report with an extra key", feedback_json(extra_key.dump()), "O", 400, ""},
      {"a report without crumbs", feedback_json(missing_key.dump()), "O", 400, ""},
      {"a report whose meeting is a number", feedback_json(numbered.dump()), "O", 400, ""},
      {"a report whose note is null", feedback_json(null_note.dump()), "O", 400, ""},
      {"a report whose crumbs are a list", feedback_json(listed_crumbs.dump()), "O", 400, ""},
      {"a report in a list", feedback_json(Json::array({report(nullptr)}).dump()), "O", 400, ""},
      {"a report read back", {"GET", "/v1/feedback"}, "O", 405, ""},
      {"a multipart report with an extra part", feedback_parts({report_part(), shot_part(), {"note", "hi"}}), "O",
       400, ""},
      {"a multipart report twice", feedback_parts({report_part(), report_part()}), "O", 400, ""},
      {"a multipart shot twice", feedback_parts({report_part(), shot_part(), shot_part()}), "O", 400, ""},
      {"a multipart shot alone", feedback_parts({shot_part()}), "O", 400, ""},
      {"a multipart of no parts", feedback_parts({}), "O", 400, ""},
      {"a multipart report sent as a file",
       feedback_parts({{"report", report(nullptr).dump(), "report.json", "application/json"}}), "O", 400, ""},
      {"a multipart report of the wrong shape", feedback_parts({report_part(extra_key)}), "O", 400, ""},
      {"a multipart shot as a PNG", feedback_parts({report_part(), shot_part(png, "shot.png", "image/png")}), "O",
       400, ""},
      {"a multipart shot under another name", feedback_parts({report_part(), shot_part(jpeg, "picture.jpg")}), "O",
       400, ""},
      {"a multipart shot without a file name", feedback_parts({report_part(), shot_part(jpeg, "")}), "O", 400, ""},
      {"a multipart shot of PNG bytes labelled as a JPEG", feedback_parts({report_part(), shot_part(png)}), "O", 400,
       ""},
  };
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    // A row with a body asks for that exact text. The others ask only for an object with a text
    // under error, and a 405 is exempt even from that. Parsing is told not to throw, so an answer
    // that is not JSON fails its own row by name and the table goes on.
    if (!row.body.empty()) {
      EXPECT_EQ(answer.body, row.body) << row.what;
    } else if (row.status != 405) {
      // Every refusal says why, so that a page test that trips on one reads the reason in the log.
      Json why = Json::parse(answer.body, nullptr, false);
      EXPECT_TRUE(why.is_object() && why.contains("error") && why["error"].is_string()) << row.what << ": "
                                                                                        << answer.body;
    }
  }
  EXPECT_EQ(read({"GET", "/v1/me"}, "O"), me_before);
  EXPECT_EQ(read({"GET", "/v1/orgs/me"}, "O"), org_before);
  EXPECT_EQ(read({"GET", "/v1/sessions"}, "O"), sessions_before);
  // M tried to sign out O's device d-2. Both sides have to be checked: O's list is unchanged
  // above, and M still has its default device here.
  EXPECT_EQ(read({"GET", "/v1/sessions"}, "M"), own_sessions_answer);
  EXPECT_EQ(Json::parse(read({"GET", "/v1/identities"}, "O"))["identities"].size(), 3u);
  // Two rows aimed at i-s. O got 404, as for a way in that does not exist, and S got 409 because
  // it is the last one. It must still be there after both.
  EXPECT_EQ(Json::parse(read({"GET", "/v1/identities"}, "S"))["identities"].size(), 1u);
  EXPECT_EQ(me("S")["team"], nullptr);
  // All the refused reports, in either form, left nothing behind. A report stored before it was
  // checked would show up here.
  EXPECT_EQ(feedback(), "[]");
}

TEST_F(FakeSettingsRoutes, TheOrganisationIsReadAndItsOwnerRemovesMembers) {
  EXPECT_EQ(Json::parse(read({"GET", "/v1/orgs/me"}, "O")), Json({{"org", settings_accounts()[0]["org"]}}));
  EXPECT_EQ(read(remove("/v1/orgs/members/u-n"), "O"), "{}");
  Json left = members("O");
  ASSERT_EQ(left.size(), 2u) << left;
  EXPECT_EQ(left[0]["userId"], "u-o");
  EXPECT_EQ(left[1]["userId"], "u-m");
  // The removal has to reach two places, the member list and the count in the account record,
  // which goes from 3 to 2. The name beside the count must come through the rewrite unchanged.
  EXPECT_EQ(me("O")["team"]["members"], 2);
  EXPECT_EQ(me("O")["team"]["name"], "Q3 $& costs");
  EXPECT_EQ(send(remove("/v1/orgs/members/u-n"), "O").status, 404);
  // Each token's organisation is its own: M's is as it was seeded.
  EXPECT_EQ(members("M").size(), 2u);
  EXPECT_EQ(me("M")["team"]["members"], 3);
}

// Leaving is refused only to an owner who would leave no owner behind; the others leave the team for good.
TEST_F(FakeSettingsRoutes, LeavingNeedsAnotherOwnerBehindAnOwner) {
  // The rows cross two separate facts: the role in the caller's record and the owners in the
  // member list. The record decides whether the rule applies at all, so an owner missing from the
  // list is still refused while a member may leave an empty list. For an owner, the caller's own
  // entry does not count: Olga and Mila give 409, Olga and Petra give 200.
  const Json owner = {{"userId", "u-o"}, {"name", "Olga"}, {"email", "olga@example.com"}, {"role", "owner"}};
  const Json member = {{"userId", "u-m"}, {"name", "Mila"}, {"email", "mila@example.com"}, {"role", "member"}};
  const Json second_owner = {{"userId", "u-p"}, {"name", "Petra"}, {"email", "petra@example.com"}, {"role", "owner"}};
  struct Row {
    const char* what;
    Json members;
    std::string role;
    int status;
  } rows[] = {
      {"an owner beside members only", Json::array({owner, member}), "owner", 409},
      {"an owner alone", Json::array({owner}), "owner", 409},
      {"an owner the list does not name", Json::array({member}), "owner", 409},
      {"an owner beside another owner", Json::array({owner, second_owner}), "owner", 200},
      {"a member", Json::array({second_owner, member}), "member", 200},
      {"a member of an empty list", Json::array(), "member", 200},
  };
  for (const Row& row : rows) {
    // Seeds before each row because a row answered 200 leaves O without a team, and the next one
    // would then get 404 whatever its list said.
    seed_owner(row.members, row.role);
    auto answer = send(remove("/v1/orgs/members/me"), "O");
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (row.status == 409) {
      EXPECT_EQ(answer.body, R"({"error":"only owner"})") << row.what;
      // A refusal must leave both the record and the list as seeded, so a route that removed the
      // caller first and checked afterwards would fail here.
      EXPECT_EQ(me("O")["team"]["role"], row.role) << row.what;
      EXPECT_EQ(members("O"), row.members) << row.what;
    } else {
      EXPECT_EQ(answer.body, "{}") << row.what;
      // Leaving clears the team in the record, and the organisation routes have to agree with it:
      // reading it and leaving it again both answer 404 from then on.
      EXPECT_TRUE(me("O")["team"].is_null()) << row.what;
      EXPECT_EQ(send({"GET", "/v1/orgs/me"}, "O").status, 404) << row.what;
      EXPECT_EQ(send(remove("/v1/orgs/members/me"), "O").status, 404) << row.what;
    }
  }
}

TEST_F(FakeSettingsRoutes, WhoSeesANewMeetingAndThePrivacySwitchAreKeptInTheRecord) {
  // A running copy of what the record should be. Each step changes one value in it and compares
  // the whole record, so a call that also touched another member is caught. O is seeded as private
  // and with improve false, and the values are ordered so that each call really changes something.
  Json record = me("O");
  for (const char* value : {"org", "private", "own"}) {
    std::string body = Json{{"default", value}}.dump();
    EXPECT_EQ(read(put("/v1/me/sharing", body), "O"), Json({{"shareDefault", value}}).dump()) << value;
    record["team"]["shareDefault"] = value;
    EXPECT_EQ(me("O"), record) << value;
  }
  for (bool improve : {true, false}) {
    std::string body = Json{{"improve", improve}}.dump();
    EXPECT_EQ(read(put("/v1/me/privacy", body), "O"), Json({{"privacy", {{"improve", improve}}}}).dump());
    record["privacy"]["improve"] = improve;
    EXPECT_EQ(me("O"), record) << improve;
  }
  // The fake's own token and an account seeded without privacy get the member on their record.
  for (const char* token : {"T", "S"}) {
    EXPECT_EQ(read(put("/v1/me/privacy", R"({"improve":true})"), token), R"({"privacy":{"improve":true}})");
    Json changed = me(token);
    EXPECT_EQ(changed["privacy"], Json({{"improve", true}})) << token;
    // The new member has to be added to the record and not put in its place, so the user must
    // still be there.
    EXPECT_TRUE(changed["user"].is_object()) << token;
  }
  // The bodies are read back by route name, as the page tests read every other route's.
  Json bodies = Json::parse(control("GET", "/_fake/bodies?route=me-sharing").body);
  // The three bodies come back in the order they were sent, and the privacy calls made since are
  // not among them, because the list is picked by route name.
  EXPECT_EQ(bodies, Json::parse(R"([{"default":"org"},{"default":"private"},{"default":"own"}])"));
}

TEST_F(FakeSettingsRoutes, DevicesAreListedAndTheOthersSignedOut) {
  // A token seeded without devices, and the fake's own, each have one current device of their own.
  for (const char* token : {"A", "M", "T"}) EXPECT_EQ(read({"GET", "/v1/sessions"}, token), own_sessions_answer);
  // The seeded devices come back whole and in order, including the null in last_seen_at.
  EXPECT_EQ(sessions("O"), settings_accounts()[0]["sessions"]);

  EXPECT_EQ(read(remove("/v1/sessions/d-2"), "O"), "{}");
  Json left = sessions("O");
  ASSERT_EQ(left.size(), 2u) << left;
  EXPECT_EQ(left[0]["id"], "d-1");
  EXPECT_EQ(left[1]["id"], "d-3");
  EXPECT_EQ(send(remove("/v1/sessions/d-2"), "O").status, 404);

  const Json current = settings_accounts()[0]["sessions"][0];
  Json other = settings_accounts()[0]["sessions"][1];
  // Has no current key at all. Such a device counts as not current, so it is signed out together
  // with the others.
  Json unmarked = {{"id", "d-4"}, {"name", "Tablet"}};
  // A null and an empty list are not the same thing: null gives the account its default device,
  // which is current and stays, while an empty list leaves it with none. With d-1 current beside
  // d-2 and d-3, two are revoked and one is left.
  struct Row {
    const char* what;
    Json sessions;  // null: the default
    int revoked;
    std::size_t left;
  } rows[] = {
      {"the current device and two others", settings_accounts()[0]["sessions"], 2, 1},
      {"the current device alone", Json::array({current}), 0, 1},
      {"the default device", nullptr, 0, 1},
      {"others only, one of them unmarked", Json::array({other, unmarked}), 2, 0},
      {"no device", Json::array(), 0, 0},
  };
  for (const Row& row : rows) {
    Json accounts = settings_accounts();
    accounts[0]["sessions"] = row.sessions;
    seed(accounts);
    EXPECT_EQ(read(remove("/v1/sessions"), "O"), Json({{"revoked", row.revoked}}).dump()) << row.what;
    Json kept = sessions("O");
    EXPECT_EQ(kept.size(), row.left) << row.what << ": " << kept;
    // The count alone would also be right if the wrong device had been kept, so the one left must
    // be the current one.
    if (row.left == 1) { EXPECT_EQ(kept[0]["current"], true) << row.what; }
    // Signing the others out never ends the token, and a second time finds nobody.
    EXPECT_EQ(read(remove("/v1/sessions"), "O"), R"({"revoked":0})") << row.what;
  }
}

// However a token ends, every route refuses it from then on as one never issued; its neighbours go on.
TEST_F(FakeSettingsRoutes, AnEndedTokenIsRefusedEverywhere) {
  // Many of these would fail for other reasons with a live token: T never had a device d-2, which
  // would give 404, and the last call has no body. An answer of 401 to all of them shows that the
  // token is judged before the path's id and the body.
  const std::vector<Call> afterwards = {
      {"GET", "/v1/me"},
      {"GET", "/v1/sessions"},
      remove("/v1/sessions/d-2"),
      remove("/v1/sessions"),
      {"GET", "/v1/orgs/me"},
      put("/v1/me/privacy", R"({"improve":true})"),
      put("/v1/me/sharing", R"({"default":"org"})"),
      remove("/v1/me"),
      {"GET", "/v1/identities"},
      remove("/v1/identities/i-1"),
      {"GET", "/v1/links"},
      feedback_json(report(nullptr).dump()),
      {"GET", "/v1/recordings"},
      {"GET", "/v1/calendar/upcoming"},
      json_call("POST", "/v1/calendars/connect", "{}"),
      {"POST", "/v1/recordings/r1/audio/chunks"},
  };
  struct Row {
    const char* what;
    std::string token;
    Call end;
    // Tells how the token comes back at the end of its row: true for one that seeding creates,
    // false for the fake's own, which needs a reset.
    bool seeded;
  } rows[] = {
      {"the account deleted", "O", remove("/v1/me"), true},
      {"the current device signed out", "O", remove("/v1/sessions/d-1"), true},
      {"the fake's own account deleted", "T", remove("/v1/me"), false},
      {"the fake's own device signed out", "T", remove("/v1/sessions/s-own"), false},
  };
  for (const Row& row : rows) {
    // The row before may have ended T, and seeding does not bring it back. Without this reset the
    // last row would get 401 for the call that is meant to end the token. The seeding has to
    // follow it so that O, M and S are there as neighbours.
    ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
    seed();
    EXPECT_EQ(read(row.end, row.token), "{}") << row.what;
    for (const Call& call : afterwards) {
      auto answer = send(call, row.token);
      EXPECT_EQ(answer.status, 401) << row.what << ": " << call.method << " " << call.path;
      EXPECT_EQ(answer.body, unauthorized) << row.what << ": " << call.method << " " << call.path;
    }
    // A report is among the refused calls, so this also shows that an ended token's report is not
    // kept.
    EXPECT_EQ(feedback(), "[]") << row.what;
    for (const char* other : {"M", "S", row.seeded ? "T" : "O"}) {
      // The neighbour named last is whichever of T and O was not ended in this row. The account's
      // own team mate M must stay signed in as well when O is gone.
      EXPECT_EQ(send({"GET", "/v1/me"}, other).status, 200) << row.what << ": " << other;
    }
    // Seeding the token again, or a reset for the fake's own, gives it a life again.
    if (row.seeded) {
      seed();
    } else {
      ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
    }
    EXPECT_EQ(send({"GET", "/v1/me"}, row.token).status, 200) << row.what;
    EXPECT_EQ(send({"GET", "/v1/sessions"}, row.token).status, 200) << row.what;
  }
}

TEST_F(FakeSettingsRoutes, WaysInAreRemovedDownToTheLast) {
  // The steps build on one another without seeding in between, so their order matters. Three ways
  // in become two with i-2, a second try at i-2 finds nothing, i-3 leaves one, and i-1 is then
  // refused with 409 and stays.
  struct Step {
    const char* id;
    int status;
    std::string body;
    std::size_t left;
  } steps[] = {
      {"i-2", 200, R"({"provider":"admin"})", 2},
      {"i-2", 404, "", 2},
      {"i-3", 200, R"({"provider":null})", 1},
      {"i-1", 409, R"({"error":"last way in"})", 1},
  };
  for (const Step& step : steps) {
    auto answer = send(remove(std::string("/v1/identities/") + step.id), "O");
    EXPECT_EQ(answer.status, step.status) << step.id << ": " << answer.body;
    if (!step.body.empty()) { EXPECT_EQ(answer.body, step.body) << step.id; }
    Json left = Json::parse(read({"GET", "/v1/identities"}, "O"))["identities"];
    EXPECT_EQ(left.size(), step.left) << step.id << ": " << left;
  }
  EXPECT_EQ(Json::parse(read({"GET", "/v1/identities"}, "O"))["identities"][0]["provider"], "google");
  // A token with no identities at all has none to remove.
  EXPECT_EQ(send(remove("/v1/identities/i-1"), "M").status, 404);
}

TEST_F(FakeSettingsRoutes, LinksListTheOwnMeetingsThatHaveOne) {
  // One meeting for each reason to be listed or not. Left out are the one without a link, the one
  // whose link is null, the deleted one, and Mila's, which the organisation may see but O does not
  // own. The link of m-bare holds nothing but its opens, to show what becomes of missing values.
  Json seeded = Json::parse(R"([
    {"id":"m-old","owner":"u-o","title":"Old","startedAt":"2026-03-01T09:00:00Z",
     "link":{"url":"https://share.example/s/old","opens":3,"level":"summary","token":"tok-old",
             "createdAt":"2026-03-02T10:00:00.000Z"}},
    {"id":"m-new","owner":"u-o","title":"<img src=x onerror=alert(1)>","startedAt":"2026-03-20T09:00:00Z",
     "link":{"url":"https://share.example/s/new","opens":0,"level":"transcript","token":"tok-new"}},
    {"id":"m-none","owner":"u-o","title":"No link","startedAt":"2026-03-25T09:00:00Z"},
    {"id":"m-stopped","owner":"u-o","title":"Stopped","startedAt":"2026-03-26T09:00:00Z","link":null},
    {"id":"m-gone","owner":"u-o","deleted":true,"startedAt":"2026-03-27T09:00:00Z",
     "link":{"url":"https://share.example/s/gone","opens":1,"level":"summary","token":"tok-gone"}},
    {"id":"m-mila","owner":"u-m","visibility":"org","title":"Mila's","startedAt":"2026-03-27T09:00:00Z",
     "link":{"url":"https://share.example/s/mila","opens":1,"level":"summary","token":"tok-mila"}},
    {"id":"m-bare","owner":"u-o","startedAt":"2026-03-10T09:00:00Z","link":{"opens":2}}
  ])");
  auto stored = control("POST", "/_fake/recordings", seeded.dump());
  ASSERT_EQ(stored.status, 200) << stored.body;

  // Newest meeting first by startedAt, 20, 10 and 1 March, and not in the order stored. A missing
  // title, createdAt or token is written as null instead of being dropped, and the link's url and
  // level are not listed.
  Json expected = Json::parse(R"([
    {"id":"m-new","title":"<img src=x onerror=alert(1)>","startedAt":"2026-03-20T09:00:00Z","createdAt":null,
     "opens":0,"token":"tok-new"},
    {"id":"m-bare","title":null,"startedAt":"2026-03-10T09:00:00Z","createdAt":null,"opens":2,"token":null},
    {"id":"m-old","title":"Old","startedAt":"2026-03-01T09:00:00Z","createdAt":"2026-03-02T10:00:00.000Z",
     "opens":3,"token":"tok-old"}
  ])");
  EXPECT_EQ(Json::parse(read({"GET", "/v1/links"}, "O")), Json({{"links", expected}}));
  EXPECT_EQ(read({"GET", "/v1/links"}, "S"), R"({"links":[]})");

  // A link made on the meeting screen joins the list; one stopped leaves it.
  Json made = Json::parse(read({"POST", "/v1/recordings/m-none/link"}, "O"))["link"];
  // Stopping a link takes its token in the body, and the answer shows the meeting's link as null.
  // That leaves three in the list: m-none joins at the top because its meeting began on 25 March,
  // and m-old drops out.
  EXPECT_EQ(read(json_call("DELETE", "/v1/recordings/m-old/link", R"({"token":"tok-old"})"), "O"), R"({"link":null})");
  Json links = Json::parse(read({"GET", "/v1/links"}, "O"))["links"];
  ASSERT_EQ(links.size(), 3u) << links;
  EXPECT_EQ(links[0]["id"], "m-none");
  EXPECT_EQ(links[0]["title"], "No link");
  EXPECT_EQ(links[0]["opens"], 0);
  EXPECT_EQ(links[0]["token"], made["token"]);
  // The time comes from the clock, so only its form can be checked: UTC with exactly three digits
  // of milliseconds. The match has to cover the whole text.
  EXPECT_TRUE(std::regex_match(links[0]["createdAt"].get<std::string>(),
                               std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)")))
      << links[0];
  EXPECT_EQ(links[1]["id"], "m-new");
  EXPECT_EQ(links[2]["id"], "m-bare");
}

TEST_F(FakeSettingsRoutes, ReportsArriveAsJsonOrMultipartAndAreListedInOrder) {
  Json first = report(nullptr, "Plain JSON");
  Json second = report("m-1", "Multipart, no picture");
  Json third = report("m-2", hostile);
  EXPECT_EQ(read(feedback_json(first.dump()), "O"), "{}");
  EXPECT_EQ(read(feedback_parts({report_part(second)}), "O"), "{}");
  // A refused body in between is not listed.
  EXPECT_EQ(send(feedback_parts({report_part(third), shot_part(), {"extra", "x"}}), "O").status, 400);
  EXPECT_EQ(read(feedback_parts({report_part(third), shot_part()}), "M"), "{}");

  // Written out and compared as text, so the order of keys counts as well as the order of reports:
  // report before shot, then filename, type and base64. A report without a picture has no shot key
  // at all.
  Json expected = Json::array({{{"report", first}},
                               {{"report", second}},
                               {{"report", third},
                                {"shot", {{"filename", "shot.jpg"}, {"type", "image/jpeg"}, {"base64", jpeg_base64}}}}});
  EXPECT_EQ(feedback(), expected.dump());

  // The log names a multipart body's parts in the place of its text.
  std::vector<LogEntry> sent;
  for (const LogEntry& entry : fake->log()) {
    if (entry.route == "feedback") sent.push_back(entry);
  }
  // Four and not three, because the refused body is logged too even though it is not listed as a
  // report. M's report with the picture is therefore the last entry, at index 3.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_TRUE(sent[0].body.has_value());
  EXPECT_FALSE(sent[0].parts.has_value());
  ASSERT_TRUE(sent[3].parts.has_value());
  EXPECT_FALSE(sent[3].body.has_value());
  // Lengths are counted in bytes of content. The body length below is the sum of the two parts,
  // the report's JSON and the 18 bytes of the picture, without boundaries or part headers.
  std::size_t report_length = third.dump().size();
  EXPECT_EQ(*sent[3].parts, nlohmann::json::parse(R"([{"name":"report","filename":"","type":"","length":)" +
                                                  std::to_string(report_length) +
                                                  R"(},{"name":"shot","filename":"shot.jpg","type":"image/jpeg",)"
                                                  R"("length":18}])"));
  EXPECT_EQ(sent[3].body_length, report_length + jpeg.size());
  EXPECT_EQ(sent[3].status, 200);

  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(feedback(), "[]");
}

// Every new route by its name: a rule stands in for it, so that nothing happens, and a page on another loopback
// origin passes the preflight for its method and headers and can read the answer.
TEST_F(FakeSettingsRoutes, EveryRouteIsNamedForRulesAndOpenToThePages) {
  // The calls are ones that would take effect if they ran: two of them, deleting the account and
  // signing out s-own, would end the caller's token. That is what gives the checks after the loop
  // their weight.
  const std::vector<RouteCall> routes = {
      {"org", {"GET", "/v1/orgs/me"}},
      {"org-member-delete", remove("/v1/orgs/members/u-m")},
      {"me-sharing", put("/v1/me/sharing", R"({"default":"org"})")},
      {"me-privacy", put("/v1/me/privacy", R"({"improve":true})")},
      {"me-delete", remove("/v1/me")},
      {"sessions", {"GET", "/v1/sessions"}},
      {"session-delete", remove("/v1/sessions/s-own")},
      {"sessions-delete", remove("/v1/sessions")},
      {"identity-delete", remove("/v1/identities/i-1")},
      {"links", {"GET", "/v1/links"}},
      {"feedback", feedback_parts({report_part(), shot_part()})},
  };
  const std::string page = "http://127.0.0.1:5173";
  for (const RouteCall& route : routes) {
    // A FormData body's content type needs no preflight grant; the bearer does, and a JSON body's type.
    auto preflight = peer->send("OPTIONS", route.call.path,
                                {{"Origin", page},
                                 {"Access-Control-Request-Method", route.call.method},
                                 {"Access-Control-Request-Headers", "authorization,content-type"}});
    EXPECT_EQ(preflight.status, 204) << route.route;
    std::string methods = preflight.get_header_value("access-control-allow-methods");
    EXPECT_NE(methods.find(route.call.method), std::string::npos) << route.route << ": " << methods;
    std::string headers = preflight.get_header_value("access-control-allow-headers");
    EXPECT_NE(headers.find("authorization"), std::string::npos) << route.route;
    EXPECT_NE(headers.find("content-type"), std::string::npos) << route.route;
    // The grant repeats the page's own origin, so an answer with a wildcard or another origin
    // fails here.
    EXPECT_EQ(preflight.get_header_value("access-control-allow-origin"), page) << route.route;
  }
  // Preflights are not logged, and neither are the calls that seeded the accounts. This has to be
  // checked before the calls below, which do reach the log.
  EXPECT_TRUE(fake->log().empty());

  // The rules stay in force after this helper returns, and the loop below relies on them for its
  // 503 answers until they are cleared.
  expect_rules_stand_in(routes, 503);
  for (const RouteCall& route : routes) {
    Call call = route.call;
    call.headers.emplace("Origin", page);
    auto answer = send(call);
    EXPECT_EQ(answer.status, 503) << route.route;
    EXPECT_EQ(answer.get_header_value("access-control-allow-origin"), page) << route.route;
  }
  // The stand-ins kept the routes from running: A is signed in as before, with its device, and nothing arrived.
  fake->clear_rules();
  // Must come after the rules are cleared, or this read would be answered 503 as well. It would be
  // 401 if deleting the account or signing out s-own had really run.
  EXPECT_EQ(read({"GET", "/v1/sessions"}, "A"), own_sessions_answer);
  // A's team has no shareDefault. The sharing call in the table would have added one, so comparing
  // the whole object shows that it did not run.
  EXPECT_EQ(me("A")["team"], Json({{"id", "t-1"}, {"role", "member"}}));
  EXPECT_EQ(feedback(), "[]");
  // And the routes answer for themselves again, with the origin grant.
  Call call = feedback_parts({report_part(), shot_part()});
  call.headers.emplace("Origin", page);
  auto answer = send(call);
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.get_header_value("access-control-allow-origin"), page);
}

}  // namespace
}  // namespace ulvo::upload::testing
