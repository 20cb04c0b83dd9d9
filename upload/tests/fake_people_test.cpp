// The fake service's person routes, driven over loopback by a plain HTTP peer: one person read whole, a rename
// and the names it refuses as taken, merges and the splits that undo them exactly, each account's people kept
// apart, and the route names fault rules meet.
#include <gtest/gtest.h>
#include <httplib.h>

#include <regex>
#include <string>
#include <vector>

#include "upload/tests/store_fixture.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

// The length is fixed at 1800 seconds, so two calls with the same three arguments give equal
// objects. The merge test that puts m-2 in two people's lists relies on that.
Json meeting(const std::string& id, const std::string& title, const std::string& at) {
  return {{"id", id}, {"title", title}, {"startedAt", at}, {"durationSec", 1800}};
}

// Ana's people: three with their meetings, as the person screen reads them, and one with a count alone.
Json anas_people() {
  // The title, the organization and the mention hold $& and markup on purpose. Reads are compared
  // with this value whole, so a service that escaped or substituted such text would fail the
  // comparison.
  Json noted = meeting("m-2", "Q3 $& costs", "2026-03-18T09:00:00Z");
  noted["note"] = "Asked about the budget.";
  noted["mentions"] = Json::array({"<img src=x onerror=alert(1)>"});
  // Tests pick people by position: 0 is Anna, 1 Joan, 2 Ivan, 3 Dana, so a new person belongs at
  // the end. Json::array keeps a list of one meeting a list. Dana's name has two blanks between
  // its words, which the rename test needs.
  return Json::array({
      {{"id", "p-anna"},
       {"name", "Anna Berg"},
       {"last_at", "2026-03-20T10:00:00Z"},
       {"dossier", "Leads the design studio."},
       {"role", "Designer"},
       {"organization", "Studio $& Co"},
       {"topics", Json::array({{{"topic", "budget"}}})},
       {"notes", "Prefers mornings."},
       {"meetings", Json::array({meeting("m-1", "Kick-off", "2026-03-10T09:00:00Z"), noted,
                                 meeting("m-3", "", "2026-03-20T10:00:00Z")})}},
      {{"id", "p-joan"},
       {"name", "Joan Andrews"},
       {"last_at", "2026-03-25T10:00:00Z"},
       {"meetings", Json::array({meeting("m-4", "Review", "2026-03-25T10:00:00Z")})}},
      {{"id", "p-ivan"},
       {"name", "Ivan"},
       {"last_at", "2026-03-01T10:00:00Z"},
       {"relationship", "colleague"},
       {"meetings", Json::array({meeting("m-5", "Intro", "2026-03-01T10:00:00Z")})}},
      {{"id", "p-dana"}, {"name", "Dana  Koleva"}, {"meetings", 2}},
  });
}
// Boris's: one id Ana has too, and one she has not.
const Json boris_people = Json::parse(R"([{"id":"p-anna","name":"Anna Petrova","meetings":0},)"
                                      R"({"id":"p-bo","name":"Bo","meetings":1}])");

// The refusals are compared as the exact text of the answer, so a change of wording or spacing in
// the fake must be made here too.
const std::string not_found = R"({"error":"not found"})";
const std::string json_needed = R"({"error":"the body must be sent as application/json"})";
const std::string rename_shape =
    R"({"error":"a person is renamed with {name} or {name, merge}, texts, and nothing else"})";
const std::string merge_shape = R"({"error":"a person is merged with {into}, a text, and nothing else"})";
const std::string name_length = R"({"error":"a name is 1 to 60 characters"})";
const std::string name_blank = R"({"error":"the name is blank"})";
const std::string name_taken = R"({"error":"name taken"})";
const std::string into_itself = R"({"error":"a person cannot merge into themselves"})";
const std::string nothing_to_split = R"({"error":"there is no merge to split"})";

// The id is joined in as it stands. The ids passed here are plain letters, digits and hyphens,
// which need no escape.
std::string person_path(const std::string& id) { return "/v1/people/" + id; }
Call rename_call(const std::string& id, const std::string& body) { return json_call("PATCH", person_path(id), body); }
// The person in the path is the one who goes; the one who stays is named in the body. Swapping
// them would make the merge run the other way.
Call merge_call(const std::string& goes, const std::string& body) {
  return json_call("POST", person_path(goes) + "/merge", body);
}
// The body is built as JSON and dumped, so the id is quoted properly; merge_call takes raw text
// for the misshapen bodies.
Call merge_into(const std::string& goes, const std::string& into) {
  return merge_call(goes, Json{{"into", into}}.dump());
}
// A split is asked of the person who stayed, not of the one to be restored. It carries neither a
// body nor a content type, since the route answers 400 to a body.
Call unmerge_call(const std::string& id) { return {"POST", person_path(id) + "/unmerge"}; }

// Checks the form alone, milliseconds included: 2026-03-01T00:00:00.000Z passes, while a meeting's
// 2026-03-01T10:00:00Z does not. The type is tested first because get would throw on the null that
// a missing key reads as.
bool is_service_time(const Json& value) {
  static const std::regex form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)");
  return value.is_string() && std::regex_match(value.get<std::string>(), form);
}

// Keeps the order of the list, so a comparison checks places as well as names. Each person must
// have a name: reading a missing key of a const object is not allowed.
std::vector<std::string> names_of(const Json& people) {
  std::vector<std::string> names;
  for (const Json& person : people) names.push_back(person["name"]);
  return names;
}

// Starts each test with both accounts seeded, Ana's as u-a and Boris's as u-b; the tests reach
// them with the tokens A and B. Checks of the outcome read the lists through held and the routes
// through person and roster.
class FakePersonRoutes : public StoreFixture {
 protected:
  // A failed assertion in the base SetUp returns from that function alone, so it has to be looked
  // for here before anything is sent to the fake.
  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_EQ(seed("u-a", anas_people()).status, 200);
    ASSERT_EQ(seed("u-b", boris_people).status, 200);
  }
  // Gives the response back rather than asserting on it, because one test seeds a malformed person
  // and expects 400.
  httplib::Response seed(const std::string& owner, const Json& people) { return seed_people(owner, people); }
  // Takes an owner where person takes a token: this reads the lists as the fake holds them, not as
  // a signed-in account is shown them.
  Json held(const std::string& owner = "u-a") { return held_people(owner); }
  Json person(const std::string& id, const std::string& token = "A") {
    auto answer = send({"GET", person_path(id)}, token);
    EXPECT_EQ(answer.status, 200) << id << ": " << answer.body;
    // An error answer is not parsed; the caller gets null after the failure is recorded, and its
    // own comparisons then go on against that null.
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
  // The call's answer, which must be 200.
  Json answer_of(const Call& call, const std::string& token = "A") {
    auto answer = send(call, token);
    EXPECT_EQ(answer.status, 200) << call.method << " " << call.path << ": " << answer.body;
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
};

// Reads change nothing, so these rows do not depend on their order. The same id, p-anna, is read
// with both tokens to show that the token decides whose person is meant.
TEST_F(FakePersonRoutes, APersonIsReadWholeFromTheirOwnersPeopleOnly) {
  // A count stands for meetings the person screen cannot list.
  Json dana = anas_people()[3], boris_anna = boris_people[0];
  // Dana is seeded with the count 2 and Boris's Anna with 0, yet both read back with an empty
  // list, so the expected values are altered to match.
  dana["meetings"] = Json::array();
  boris_anna["meetings"] = Json::array();
  struct Row {
    const char* what;
    Call call;
    // An empty token stands for a request without a bearer.
    std::string token;
    int status;
    Json body;  // null: not compared
  } rows[] = {
      {"a person with their meetings", {"GET", person_path("p-anna")}, "A", 200, anas_people()[0]},
      {"a person seeded with a count", {"GET", person_path("p-dana")}, "A", 200, dana},
      {"an escaped id", {"GET", "/v1/people/p%2Djoan"}, "A", 200, anas_people()[1]},
      {"the same id in another account", {"GET", person_path("p-anna")}, "B", 200, boris_anna},
      {"another account's person", {"GET", person_path("p-ivan")}, "B", 404, Json::parse(not_found)},
      {"an unknown id", {"GET", person_path("never")}, "A", 404, Json::parse(not_found)},
      {"a query", {"GET", person_path("p-anna") + "?full=1"}, "A", 400, nullptr},
      {"no bearer", {"GET", person_path("p-anna")}, "", 401, nullptr},
      {"a DELETE", {"DELETE", person_path("p-anna")}, "A", 405, nullptr},
      {"a GET of the merge", {"GET", person_path("p-anna") + "/merge"}, "A", 405, nullptr},
      {"an action the service has not", {"POST", person_path("p-anna") + "/forget"}, "A", 404, nullptr},
      {"an empty id", {"GET", "/v1/people/"}, "A", 404, nullptr},
  };
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    // Bodies are compared as parsed JSON here, unlike in the refusal tables, which compare text.
    if (!row.body.is_null()) { EXPECT_EQ(Json::parse(answer.body), row.body) << row.what; }
  }
}

// One table run in order on Ivan: the bodies a rename refuses, the names it finds taken under case and blank
// differences, and the renames it takes, each read back as the name Ivan holds afterwards.
TEST_F(FakePersonRoutes, ARenameRefusesMisshapenBodiesAndANameAnotherPersonHas) {
  // In UTF-8 é takes two bytes, so this is 60 characters in 120 bytes. It is accepted and one more
  // é is refused, which shows that the limit counts characters and not bytes.
  const std::string sixty = repeated("é", 60);
  // The rows share one Ivan, so their order matters. Refused rows leave him as Ivan; the accepted
  // ones then take him through IVAN, Anna Bergman, the sixty é and Anna Petrova, and the last row
  // must bring Ivan back for the whole-list comparison below.
  struct Row {
    const char* what;
    Call call;
    int status;
    std::string body;
    std::string afterward;  // Ivan's name
  } rows[] = {
      {"an empty object", rename_call("p-ivan", "{}"), 400, rename_shape, "Ivan"},
      {"a number for the name", rename_call("p-ivan", R"({"name":1})"), 400, rename_shape, "Ivan"},
      {"a number for the merge", rename_call("p-ivan", R"({"name":"X","merge":7})"), 400, rename_shape, "Ivan"},
      {"an unknown key", rename_call("p-ivan", R"({"name":"X","colour":"red"})"), 400, rename_shape, "Ivan"},
      {"a merge and more", rename_call("p-ivan", R"({"name":"X","merge":"p-anna","at":1})"), 400, rename_shape,
       "Ivan"},
      {"a list", rename_call("p-ivan", R"([{"name":"X"}])"), 400, rename_shape, "Ivan"},
      {"not JSON", rename_call("p-ivan", "name=X"), 400, rename_shape, "Ivan"},
      {"text/plain", {"PATCH", person_path("p-ivan"), R"({"name":"X"})", {{"Content-Type", "text/plain"}}}, 400,
       json_needed, "Ivan"},
      {"a lone surrogate", rename_call("p-ivan", R"({"name":"Iv\ud83dan"})"), 400,
       R"({"error":"a text holds half of a surrogate pair"})", "Ivan"},
      {"an empty name", rename_call("p-ivan", R"({"name":""})"), 400, name_length, "Ivan"},
      {"61 characters", rename_call("p-ivan", Json{{"name", sixty + "é"}}.dump()), 400, name_length, "Ivan"},
      {"blanks only", rename_call("p-ivan", R"({"name":"   "})"), 400, name_blank, "Ivan"},
      {"a tab and a no-break space", rename_call("p-ivan", R"({"name":"\t\u00a0"})"), 400, name_blank, "Ivan"},
      {"a merge into itself", rename_call("p-ivan", R"({"name":"Ivan","merge":"p-ivan"})"), 400, into_itself,
       "Ivan"},
      {"a merge into nobody", rename_call("p-ivan", R"({"name":"Bo","merge":"p-bo"})"), 400,
       R"({"error":"merge names nobody"})", "Ivan"},
      {"an unknown id", rename_call("never", R"({"name":"X"})"), 404, not_found, "Ivan"},
      // Another person's name, however it is written.
      {"lower case", rename_call("p-ivan", R"({"name":"anna berg"})"), 409, name_taken, "Ivan"},
      {"capitals", rename_call("p-ivan", R"({"name":"ANNA BERG"})"), 409, name_taken, "Ivan"},
      {"blanks around and between", rename_call("p-ivan", R"({"name":"  Anna   Berg "})"), 409, name_taken, "Ivan"},
      {"a tab between", rename_call("p-ivan", R"({"name":"Anna\tBerg"})"), 409, name_taken, "Ivan"},
      {"a no-break space between", rename_call("p-ivan", R"({"name":"Anna\u00a0Berg"})"), 409, name_taken, "Ivan"},
      {"one blank where the held name has two", rename_call("p-ivan", R"({"name":"dana koleva"})"), 409, name_taken,
       "Ivan"},
      // What a rename takes.
      {"its own name in capitals", rename_call("p-ivan", R"({"name":"IVAN"})"), 200,
       R"({"id":"p-ivan","merged":false})", "IVAN"},
      {"a name that only begins like another", rename_call("p-ivan", R"({"name":"Anna Bergman"})"), 200,
       R"({"id":"p-ivan","merged":false})", "Anna Bergman"},
      {"60 characters", rename_call("p-ivan", Json{{"name", sixty}}.dump()), 200, R"({"id":"p-ivan","merged":false})",
       sixty},
      {"a name Boris's people have", rename_call("p-ivan", R"({"name":"Anna Petrova"})"), 200, "", "Anna Petrova"},
      {"the name back", rename_call("p-ivan", R"({"name":"Ivan"})"), 200, "", "Ivan"},
  };
  for (const Row& row : rows) {
    auto answer = send(row.call);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    // An empty body in a row means that the answer's text is not compared.
    if (!row.body.empty()) { EXPECT_EQ(answer.body, row.body) << row.what; }
    // Ivan is read by his place in the list, so this also fails if a rename moves him.
    EXPECT_EQ(held()[2]["name"], row.afterward) << row.what;
  }
  // A rename changes the name alone, and the roster shows it.
  Json expected = anas_people();
  // Holds because the last row gave Ivan his first name back; a row added after it must do the
  // same.
  EXPECT_EQ(held(), expected);
  ASSERT_EQ(send(rename_call("p-ivan", R"({"name":"Ivan Georgiev"})")).status, 200);
  EXPECT_EQ(names_of(roster()),
            (std::vector<std::string>{"Anna Berg", "Joan Andrews", "Ivan Georgiev", "Dana  Koleva"}));
  // Ivan bore the name Anna Petrova for one row, which Boris's Anna has, and her account must show
  // no trace of it.
  EXPECT_EQ(held("u-b"), boris_people);
}

// Every row is a refusal, so the lists must end exactly as seeded. The rows cover the body's
// shape, who is named, whose account is asked and whether there is a merge to undo.
TEST_F(FakePersonRoutes, AMergeAndASplitRefuseWhatTheyCannotDo) {
  struct Row {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;
  } rows[] = {
      {"an empty object", merge_call("p-joan", "{}"), "A", 400, merge_shape},
      {"a number", merge_call("p-joan", R"({"into":7})"), "A", 400, merge_shape},
      {"a name too", merge_call("p-joan", R"({"into":"p-ivan","name":"Ivan"})"), "A", 400, merge_shape},
      {"a list", merge_call("p-joan", R"(["p-ivan"])"), "A", 400, merge_shape},
      {"no body", {"POST", person_path("p-joan") + "/merge", "", {{"Content-Type", "application/json"}}}, "A", 400,
       merge_shape},
      {"text/plain",
       {"POST", person_path("p-joan") + "/merge", R"({"into":"p-ivan"})", {{"Content-Type", "text/plain"}}}, "A", 400,
       json_needed},
      {"into itself", merge_into("p-joan", "p-joan"), "A", 400, into_itself},
      {"into nobody", merge_into("p-joan", "never"), "A", 400, R"({"error":"into names nobody"})"},
      {"into another account's person", merge_into("p-joan", "p-bo"), "A", 400, R"({"error":"into names nobody"})"},
      {"an unknown person", merge_into("never", "p-ivan"), "A", 404, not_found},
      {"another account's person", merge_into("p-joan", "p-anna"), "B", 404, not_found},
      {"a split with nothing to undo", unmerge_call("p-ivan"), "A", 409, nothing_to_split},
      {"a split of a person seeded as merged", unmerge_call("p-dana"), "A", 409, nothing_to_split},
      {"a split with a body", json_call("POST", person_path("p-ivan") + "/unmerge", "{}"), "A", 400,
       R"({"error":"a split takes no body"})"},
      {"a split of an unknown person", unmerge_call("never"), "A", 404, not_found},
      {"a split, no bearer", unmerge_call("p-ivan"), "", 401, R"({"error":"unauthorized"})"},
  };
  Json people = anas_people();
  // Dana is given the mark of a merge, a time, without any merge having been made in the fake. Her
  // split must therefore answer 409: the mark alone holds nobody to restore.
  people[3]["unmerge"] = {{"at", "2026-03-01T00:00:00.000Z"}};
  ASSERT_EQ(seed("u-a", people).status, 200);
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    EXPECT_EQ(answer.body, row.body) << row.what;
  }
  // Compared with the altered list, so Dana's seeded mark must also outlast her refused split.
  EXPECT_EQ(held(), people);
  EXPECT_EQ(held("u-b"), boris_people);
  // A seed's unmerge is typed like the rest of a person.
  Json odd = anas_people();
  // A text where the object with a time belongs makes the fake refuse the seed.
  odd[0]["unmerge"] = "yesterday";
  EXPECT_EQ(seed("u-a", odd).status, 400);
}

// Two merges into Ivan, the second through a rename, then two splits: each split gives back the lists as they
// were before its merge, the person who went at their old place.
TEST_F(FakePersonRoutes, SplitsUndoTheLastMergeEachUntilTheListsAreAsSeeded) {
  // Both snapshots must be taken before the first merge, as the splits at the end are measured
  // against them.
  const Json seeded = held(), seeded_roster = roster();

  EXPECT_EQ(answer_of(merge_into("p-joan", "p-ivan")), Json({{"id", "p-ivan"}}));
  // Used twice: for the names right after this merge, and as the state that the first split must
  // bring back.
  const Json after_joan = held();
  EXPECT_EQ(names_of(after_joan), (std::vector<std::string>{"Anna Berg", "Ivan", "Dana  Koleva"}));
  Json ivan = person("p-ivan");
  // Ivan's m-5 of 1 March comes first, then Joan's m-4 of 25 March.
  EXPECT_EQ(ivan["meetings"], Json({seeded[2]["meetings"][0], seeded[1]["meetings"][0]}));
  EXPECT_EQ(ivan["last_at"], "2026-03-25T10:00:00Z") << "the later of the two";
  EXPECT_EQ(ivan["relationship"], "colleague");
  // Asserted rather than expected, because the time is kept below for a later comparison.
  ASSERT_TRUE(is_service_time(ivan["unmerge"]["at"])) << ivan;
  // The mark shows the time and nothing else; who would be restored is not told to the reader.
  EXPECT_EQ(ivan["unmerge"].size(), 1u);
  const Json first_at = ivan["unmerge"]["at"];
  // The roster gives the number of meetings, 1 + 1 = 2, in place of the list, and leaves the merge
  // mark out.
  EXPECT_EQ(roster()[1], Json({{"id", "p-ivan"},
                               {"name", "Ivan"},
                               {"meetings", 2},
                               {"last_at", "2026-03-25T10:00:00Z"},
                               {"relationship", "colleague"}}));
  EXPECT_EQ(send({"GET", person_path("p-joan")}).status, 404);

  // A rename into a name Ivan has merges Anna into him; Ivan keeps his own name.
  EXPECT_EQ(answer_of(rename_call("p-anna", R"({"name":"ivan","merge":"p-ivan"})")),
            Json({{"id", "p-ivan"}, {"merged", true}}));
  ivan = person("p-ivan");
  EXPECT_EQ(names_of(held()), (std::vector<std::string>{"Ivan", "Dana  Koleva"}));
  EXPECT_EQ(ivan["name"], "Ivan");
  // Ivan's two meetings, one of them from Joan, and Anna's three make five.
  EXPECT_EQ(ivan["meetings"].size(), 5u);
  // Anna's last meeting was on 20 March, so the 25 March that came with Joan stays the later one.
  EXPECT_EQ(ivan["last_at"], "2026-03-25T10:00:00Z");
  EXPECT_TRUE(is_service_time(ivan["unmerge"]["at"]));

  // The rows run from the newest merge back: Anna went last and returns first. The restored person
  // is described with a count of meetings, not the list.
  struct Split {
    Json restored;
    Json afterward;
  } splits[] = {
      {{{"id", "p-anna"}, {"name", "Anna Berg"}, {"meetings", 3}}, after_joan},
      {{{"id", "p-joan"}, {"name", "Joan Andrews"}, {"meetings", 1}}, seeded},
  };
  // Both rounds send the same call; what it restores depends on the merges still left on Ivan.
  for (const Split& split : splits) {
    EXPECT_EQ(answer_of(unmerge_call("p-ivan")), Json({{"restored", split.restored}}));
    // The whole lists are compared, so the place of the restored person and what Ivan has left are
    // checked too.
    EXPECT_EQ(held(), split.afterward) << split.restored["name"];
  }
  // The time was read from the person route and after_joan from the held lists. As the first split
  // gave after_joan back exactly, their agreement here shows that the older time returned.
  EXPECT_EQ(after_joan[1]["unmerge"]["at"], first_at) << "the first merge's time comes back with the first split";
  EXPECT_EQ(roster(), seeded_roster);
  // Two merges allow two splits; the third finds nothing left to undo.
  auto third = send(unmerge_call("p-ivan"));
  EXPECT_EQ(third.status, 409);
  EXPECT_EQ(third.body, nothing_to_split);
}

// The merges form a chain here, Joan into Ivan and Ivan into Anna, where the test before sent both
// people into Ivan. The splits must be asked of Anna first, then of Ivan.
TEST_F(FakePersonRoutes, APersonWhoWentBringsTheirOwnMergeBackWithThem) {
  const Json seeded = held();
  ASSERT_EQ(answer_of(merge_into("p-joan", "p-ivan")), Json({{"id", "p-ivan"}}));
  const Json after_joan = held();
  ASSERT_EQ(answer_of(merge_into("p-ivan", "p-anna")), Json({{"id", "p-anna"}}));
  // Anna's three meetings, Ivan's one and the one he had from Joan.
  EXPECT_EQ(person("p-anna")["meetings"].size(), 5u);
  // Ivan is gone with his merge inside him: only Anna can be split now.
  EXPECT_EQ(send(unmerge_call("p-ivan")).status, 404);
  // Ivan returns with two meetings, since Joan's is still joined to his. The lists then equal
  // after_joan, his merge mark included, which is what lets him be split next.
  EXPECT_EQ(answer_of(unmerge_call("p-anna")),
            Json({{"restored", {{"id", "p-ivan"}, {"name", "Ivan"}, {"meetings", 2}}}}));
  EXPECT_EQ(held(), after_joan);
  // Joan's merge belongs to Ivan and went back with him, so Anna has none left.
  EXPECT_EQ(send(unmerge_call("p-anna")).status, 409);
  EXPECT_EQ(answer_of(unmerge_call("p-ivan")),
            Json({{"restored", {{"id", "p-joan"}, {"name", "Joan Andrews"}, {"meetings", 1}}}}));
  EXPECT_EQ(held(), seeded);
}

// The second merge builds on the first. X has m-1 and m-2, and Y has m-2 and m-3, which gives
// three meetings; Z's bare count of 4 then makes 3 + 4 = 7.
TEST_F(FakePersonRoutes, AMergeJoinsMeetingsOnceAndCountsWhereOnlyACountIsKnown) {
  Json people = Json::array({
      {{"id", "x"},
       {"name", "X"},
       {"meetings", Json::array({meeting("m-1", "One", "2026-03-01T09:00:00Z"),
                                 meeting("m-2", "Two", "2026-03-02T09:00:00Z")})}},
      {{"id", "y"},
       {"name", "Y"},
       {"last_at", "2026-03-03T09:00:00Z"},
       {"meetings", Json::array({meeting("m-2", "Two", "2026-03-02T09:00:00Z"),
                                 meeting("m-3", "Three", "2026-03-03T09:00:00Z")})}},
      {{"id", "z"}, {"name", "Z"}, {"meetings", 4}},
  });
  ASSERT_EQ(seed("u-a", people).status, 200);
  struct Row {
    const char* what;
    std::string goes, into;
    // The vectors are compared whole, so the number of people left is checked along with their
    // counts.
    std::vector<std::uint64_t> counts;  // the roster's, in order, after the merge
  } rows[] = {
      {"a meeting both were in stays one", "y", "x", {3, 4}},
      {"a count joins a list as a count", "z", "x", {7}},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(answer_of(merge_into(row.goes, row.into)), Json({{"id", row.into}})) << row.what;
    std::vector<std::uint64_t> counts;
    for (const Json& listed : roster()) counts.push_back(listed["meetings"]);
    EXPECT_EQ(counts, row.counts) << row.what;
  }
  // X was seeded without a last meeting and Z has none either, so this time can come from Y alone.
  EXPECT_EQ(person("x")["last_at"], "2026-03-03T09:00:00Z") << "a last meeting joins a person without one";
  // The first split brings Z back and the second Y. Both are needed before the lists can equal the
  // seed, with X's own list in place of the count.
  ASSERT_EQ(send(unmerge_call("x")).status, 200);
  ASSERT_EQ(send(unmerge_call("x")).status, 200);
  EXPECT_EQ(held(), people) << "the person who had no last meeting has none again";
}

TEST_F(FakePersonRoutes, ASeedForgetsTheMergesAndANewSpeakerNeverTakesAnIdASplitBringsBack) {
  // The merge has to succeed first, or the 409 after the new seed would prove nothing.
  ASSERT_EQ(send(merge_into("p-joan", "p-ivan")).status, 200);
  ASSERT_EQ(seed("u-a", anas_people()).status, 200);
  EXPECT_EQ(send(unmerge_call("p-ivan")).status, 409);
  EXPECT_FALSE(person("p-ivan").contains("unmerge"));

  // The fake numbers the people it adds p-1, p-2, ...: the first of them has gone into Keeper.
  ASSERT_EQ(seed("u-a", Json::parse(R"([{"id":"p-1","name":"First","meetings":1},)"
                                    R"({"id":"keep","name":"Keeper","meetings":1}])"))
                .status,
            200);
  // The recording gives the speaker route something to name a speaker in, which is how a new
  // person gets added here.
  ASSERT_EQ(control("POST", "/_fake/recordings", R"([{"id":"a-m","owner":"u-a"}])").status, 200);
  // Must come before the speaker is named: p-1 is then missing from the list but still due back
  // from a split, so handing that id out again would leave two people with it.
  ASSERT_EQ(send(merge_into("p-1", "keep")).status, 200);
  ASSERT_EQ(send(json_call("PUT", "/v1/recordings/a-m/speakers", R"({"label":"speaker_0","name":"Newcomer"})"))
                .status,
            200);
  ASSERT_EQ(send(unmerge_call("keep")).status, 200);
  std::vector<std::string> ids;
  for (const Json& listed : roster()) ids.push_back(listed["id"]);
  // First is back at the old place under p-1, and Newcomer, added in the meantime, has p-2 at the
  // end.
  EXPECT_EQ(ids, (std::vector<std::string>{"p-1", "keep", "p-2"}));
}

TEST_F(FakePersonRoutes, ThePersonRoutesMeetFaultRulesByName) {
  // Each route name is paired with a call that reaches that route. The merge is one that would
  // succeed by itself, so the untouched lists below show that it was not carried out.
  expect_rules_stand_in({{"person", {"GET", person_path("p-anna")}},
                         {"person-rename", rename_call("p-ivan", R"({"name":"anna berg"})")},
                         {"person-merge", merge_into("p-joan", "p-ivan")},
                         {"person-unmerge", unmerge_call("p-ivan")}},
                        409);
  EXPECT_EQ(held(), anas_people()) << "the rules stood in for the routes";
  // The rename's body is recorded even though a rule answered in place of the route, and exactly
  // one is expected.
  auto bodies = Json::parse(control("GET", "/_fake/bodies?route=person-rename").body);
  EXPECT_EQ(bodies, Json::parse(R"([{"name":"anna berg"}])"));
}

}  // namespace
}  // namespace ulvo::upload::testing
