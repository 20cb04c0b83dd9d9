// The fake service's meetings, driven over loopback by a plain HTTP peer, so that the fake's own checks and
// answers are what is tested: creation, reading, listing, patching, processing and deletion, who may see and
// who may change a meeting, the strict mode of the audio routes, what a finished audio upload does to its
// meeting, the playback file, held answers and what the log keeps of a body.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "upload/testing/fake_service.hpp"
#include "upload/tests/fake_peer.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

// The query of the whole PUT, the join, the multipart completion and the pieces POST in
// audio_rows; the PUT of one piece carries piece=1 in its place.
const std::string q = "interruptions=0&client=x";
// Bearer S1 acts as user s1 and S2 as s2. The token T is not among them: it is issued when the
// fake starts, and its user reads back as u-fake.
const std::string accounts = R"([{"token":"S1","user":{"id":"s1"}},{"token":"S2","user":{"id":"s2"}}])";
const std::string gone = R"({"error":"gone"})";
const std::string not_found = R"({"error":"not found"})";
// The audio routes in strict mode answer with this for an id nobody holds. An id that another user
// holds gets not_found there instead, so the two 404 bodies tell the cases apart.
const std::string no_such_recording = R"({"error":"no such recording"})";

// The tail follows "audio" with nothing put between, so it has to bring its own "?" or "/".
std::string audio_path(const std::string& id, const std::string& tail) {
  return "/v1/recordings/" + id + "/audio" + tail;
}

// One call on each audio route of `id`, in an order that a fresh fake answers as `open` says: the chunk is
// there when the join asks for it, and piece 1 when the pieces POST does.
struct AudioRow {
  // The name under which the fake logs the call, compared with LogEntry::route; several rows may
  // share one, as the two PUTs do.
  const char* route;
  Call call;
  // The status expected when the fake takes audio for the id, in open mode or in strict mode once
  // the meeting is held. Tests that expect one status for every row do not read it.
  int open;
};
// Builds the rows without sending anything, so no row can use an answer of an earlier one. That is
// why the multipart part and completion name the upload id "nope", which no begin gave out, and
// expect 409 while everything else expects 200.
std::vector<AudioRow> audio_rows(const std::string& id) {
  const httplib::Headers ogg{{"Content-Type", "audio/ogg"}};
  const httplib::Headers octets{{"Content-Type", "application/octet-stream"}};
  // The count of 1 matches the single piece that the second row uploads. The call is built apart
  // from the table because it needs one more header than json_call gives it.
  Call pieces = json_call("POST", audio_path(id, "/pieces?" + q), R"({"count":1})");
  pieces.headers.emplace("x-ulvo-knows", "401,404,410,413,422");
  // Keep the order when adding a row: the chunk "abc" is the 3 bytes the join declares for stream
  // 0, and chunks-delete stands last so that it cannot take the chunk away before the join.
  return {
      {"audio-put", {"PUT", audio_path(id, "?" + q), "whole", ogg}, 200},
      {"audio-put", {"PUT", audio_path(id, "?piece=1"), "piece", ogg}, 200},
      {"chunks-open", {"POST", audio_path(id, "/chunks")}, 200},
      {"chunk-put", {"PUT", audio_path(id, "/chunks/0/1"), "abc", octets}, 200},
      {"join",
       json_call("POST", audio_path(id, "/chunks/join?" + q), R"({"mime":"m","streams":[{"bytes":3,"stream":0}]})"),
       200},
      {"mp-begin", json_call("POST", audio_path(id, "/multipart"), R"({"mime":"audio/ogg","totalBytes":10})"), 200},
      {"mp-part", {"PUT", audio_path(id, "/multipart/1?uploadId=nope"), "abcd"}, 409},
      {"mp-complete", {"POST", audio_path(id, "/multipart/complete?uploadId=nope&" + q)}, 409},
      {"pieces", pieces, 200},
      {"chunks-delete", {"DELETE", audio_path(id, "/chunks")}, 200},
  };
}

// Gives each test a fake of its own and one peer to call it with. Two kinds of call go through
// that peer: send and create act as a client with a bearer, while control, held and listed use the
// /_fake/ routes to set the fake up and look inside it.
class FakeMeetingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    // A fatal failure here leaves SetUp at once and googletest skips the test body, but TearDown
    // still runs. That is why TearDown tests fake before stopping it.
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url());
    restart();
  }
  void TearDown() override {
    // The peer goes before the fake it talks to, so no client of the fixture is left when the
    // service stops.
    peer.reset();
    if (fake) fake->stop();
  }

  // A reset forgets the seeded accounts too; every test wants S1 and S2 beside the issued T.
  void restart(const std::string& mode = "open") {
    // The reset has to come first: it would drop the accounts and the mode that the next two calls
    // set. Tests that loop over modes call restart at the top of each pass, so no meeting or
    // upload carries over from the pass before.
    ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
    ASSERT_EQ(control("POST", "/_fake/accounts", accounts).status, 200);
    // The mode is pasted into the JSON as it stands, so it must be a word that needs no escaping.
    ASSERT_EQ(control("POST", "/_fake/config", R"({"meetings":")" + mode + R"("})").status, 200);
  }

  // An empty token makes a call without a bearer, which the rows on missing tokens and the
  // playback calls rely on.
  httplib::Response send(const Call& call, const std::string& token = "T") { return peer->send(call, token); }
  // Returns the answer and checks nothing, so that the same helper serves creations that are meant
  // to be refused.
  httplib::Response create(const std::string& body, const std::string& token = "T") {
    return send(json_call("POST", "/v1/recordings", body), token);
  }
  // Sent with no bearer. Control calls also leave no entry in the fake's log, so a test may look
  // at held and listed between client calls without upsetting the log it compares later.
  httplib::Response control(const std::string& method, const std::string& path, const std::string& body = {}) {
    return peer->send(method, path, {}, body);
  }
  // The control's view of one meeting; null when the fake holds none by that id.
  Json held(const std::string& id) {
    // Any status but 200 becomes a null Json, so a test can ask is_null() for a meeting that was
    // never made. A deleted meeting is still held and comes back with deleted set to true.
    auto answer = control("GET", "/_fake/recordings/" + id);
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
  // Holds every user's meetings in the order they were made, the deleted ones included, unlike the
  // list the service gives a client.
  Json listed() { return Json::parse(control("GET", "/_fake/recordings").body); }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FakePeer> peer;
};

// Bodies are compared as text, not as parsed JSON, because the order of the members is part of
// what is tested. Json is ordered_json for the same reason: it keeps members as they were inserted
// instead of sorting them.
TEST_F(FakeMeetingStore, CreateReadPatchAndMarkKeepTheBodiesInOrder) {
  // Members in an order of the client's own and one the service does not take: the body text keeps both.
  const std::string body =
      R"({"surface":"windows","id":"m1","startedAt":"2026-03-28T23:30:00.000Z","notes":"","origin":"import",)"
      R"("autoTitle":"Monday","keepPrivate":true})";
  // The service answers in its own member order and fills in what the client left out, such as
  // notesTimeline as an empty list and startedAtSource as null. The client's origin is missing
  // here, and survives only in the bodyText checked further down.
  const std::string fresh =
      R"({"id":"m1","status":"created","audioBytes":0,"retryable":false,"error":null,)"
      R"("startedAt":"2026-03-28T23:30:00.000Z","notes":"","notesTimeline":[],"invite":null,"event":null,)"
      R"("keepPrivate":true,"autoTitle":"Monday","startedAtSource":null,"surface":"windows"})";
  auto created = create(body);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, fresh);
  auto read = send({"GET", "/v1/recordings/m1"});
  EXPECT_EQ(read.status, 200);
  // Read back, a record says whose it is.
  EXPECT_EQ(read.body, fresh.substr(0, fresh.size() - 1) + R"(,"mine":true})");

  // Each patch names one member to read back after it. The patch with a timeline and an invite
  // checks only the invite here; its timeline is covered by the full text compared after the mark.
  struct Patch {
    std::string body;
    const char* member;
    Json value;
  } patches[] = {
      {R"({"notes":"first line"})", "notes", "first line"},
      {R"({"notesTimeline":[{"at":1.5,"text":"x"}],"invite":{"emails":["a@b.test"]}})", "invite",
       Json::parse(R"({"emails":["a@b.test"]})")},
      {R"({"visibility":"org"})", "visibility", "org"},
      {R"({"title":"Standup"})", "title", "Standup"},
      {R"({"event":null,"notes":"second"})", "notes", "second"},
      {R"({})", "title", "Standup"},
  };
  // The patch bodies exactly as sent, to be compared with the texts the fake kept.
  std::vector<std::string> sent;
  for (const Patch& p : patches) {
    auto answer = send(json_call("PATCH", "/v1/recordings/m1", p.body));
    EXPECT_EQ(answer.status, 200) << p.body << ": " << answer.body;
    EXPECT_EQ(answer.body, "{}") << p.body;
    // Reading back after every patch shows that each took effect by itself. The empty patch is
    // taken too and must leave the title that the earlier patch set.
    EXPECT_EQ(Json::parse(send({"GET", "/v1/recordings/m1"}).body)[p.member], p.value) << p.body;
    sent.push_back(p.body);
  }
  // The mark answers with no body at all; its effect is the status "recording" in the record read
  // next.
  auto mark = send({"POST", "/v1/recordings/m1/recording"});
  EXPECT_EQ(mark.status, 204);
  EXPECT_EQ(mark.body, "");

  // Title and visibility join the record at its end, in the order they were first set.
  EXPECT_EQ(send({"GET", "/v1/recordings/m1"}).body,
            R"({"id":"m1","status":"recording","audioBytes":0,"retryable":false,"error":null,)"
            R"("startedAt":"2026-03-28T23:30:00.000Z","notes":"second","notesTimeline":[{"at":1.5,"text":"x"}],)"
            R"("invite":{"emails":["a@b.test"]},"event":null,"keepPrivate":true,"autoTitle":"Monday",)"
            R"("startedAtSource":null,"surface":"windows","visibility":"org","title":"Standup","mine":true})");

  // A second meeting under another user, so that the control's list is seen to cross owners and to
  // keep the order of creation.
  ASSERT_EQ(create(R"({"id":"m2"})", "S1").status, 201);
  Json list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "m1");
  EXPECT_EQ(list[0]["owner"], "u-fake");
  EXPECT_EQ(list[0]["deleted"], false);
  EXPECT_TRUE(list[0]["audioSeconds"].is_null());
  // The creation body is kept byte for byte, with the client's member order and the origin that
  // the record left out.
  EXPECT_EQ(list[0]["bodyText"], body);
  // All six patches are kept as texts, the empty one among them. A meeting never patched has an
  // empty list, not null, as m2 shows.
  EXPECT_EQ(list[0]["patches"], Json(sent));
  EXPECT_EQ(list[1]["id"], "m2");
  EXPECT_EQ(list[1]["owner"], "s1");
  EXPECT_EQ(list[1]["bodyText"], R"({"id":"m2"})");
  EXPECT_EQ(list[1]["patches"], Json::array());

  // Each entry becomes "route id". A creation has no id in its path, so its entry ends in a bare
  // space.
  std::vector<std::string> routes;
  for (const LogEntry& entry : fake->log()) routes.push_back(entry.route + " " + entry.id);
  std::vector<std::string> expected{"recordings-create ", "recording m1"};
  // Every pass of the patch loop above made two calls, the patch and the read that checked it.
  for (std::size_t i = 0; i < std::size(patches); ++i) {
    expected.insert(expected.end(), {"recording-patch m1", "recording m1"});
  }
  // The mark, the full read and the creation of m2 come last. The control's listing is not among
  // them, although it ran before the log was read.
  expected.insert(expected.end(), {"recording-mark m1", "recording m1", "recordings-create "});
  EXPECT_EQ(routes, expected);
}

// Prepares one live id and one deleted id, then sends creations that must all fail, and at the end
// checks that none of them left a meeting behind.
TEST_F(FakeMeetingStore, CreationRefusesHeldGoneAndMistypedBodies) {
  ASSERT_EQ(create(R"({"id":"held"})").status, 201);
  ASSERT_EQ(create(R"({"id":"dropped"})").status, 201);
  ASSERT_EQ(send({"DELETE", "/v1/recordings/dropped"}).status, 204);
  // A held id is a 409 for everyone, even for a user who would get 404 on reading it, because ids
  // are shared by all users. A body is refused for its label, its shape, its id or the type of one
  // member, each with its own message.
  struct Case {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;
  } cases[] = {
      {"a held id", json_call("POST", "/v1/recordings", R"({"id":"held"})"), "T", 409, R"({"error":"exists"})"},
      {"an id another user holds", json_call("POST", "/v1/recordings", R"({"id":"held"})"), "S1", 409,
       R"({"error":"exists"})"},
      {"a deleted id", json_call("POST", "/v1/recordings", R"({"id":"dropped"})"), "T", 410, gone},
      {"no id", json_call("POST", "/v1/recordings", R"({"notes":"x"})"), "T", 400,
       R"({"error":"a recording needs a text id"})"},
      {"a number for the id", json_call("POST", "/v1/recordings", R"({"id":7})"), "T", 400,
       R"({"error":"a recording needs a text id"})"},
      {"an empty id", json_call("POST", "/v1/recordings", R"({"id":""})"), "T", 400,
       R"({"error":"a recording needs a text id"})"},
      {"a list", json_call("POST", "/v1/recordings", R"([{"id":"n1"}])"), "T", 400,
       R"({"error":"a recording is created from a JSON object"})"},
      {"not JSON", json_call("POST", "/v1/recordings", "id=n1"), "T", 400,
       R"({"error":"a recording is created from a JSON object"})"},
      {"notes as a number", json_call("POST", "/v1/recordings", R"({"id":"n1","notes":3})"), "T", 400,
       R"({"error":"notes must be a text"})"},
      {"keepPrivate as a text", json_call("POST", "/v1/recordings", R"({"id":"n1","keepPrivate":"yes"})"), "T", 400,
       R"({"error":"keepPrivate must be true or false"})"},
      {"the timeline as an object", json_call("POST", "/v1/recordings", R"({"id":"n1","notesTimeline":{}})"), "T",
       400, R"({"error":"notesTimeline must be a list"})"},
      {"the invite as a text", json_call("POST", "/v1/recordings", R"({"id":"n1","invite":"x"})"), "T", 400,
       R"({"error":"invite must be an object or null"})"},
      {"startedAt as a number", json_call("POST", "/v1/recordings", R"({"id":"n1","startedAt":5})"), "T", 400,
       R"({"error":"startedAt must be a text or null"})"},
      {"a null title", json_call("POST", "/v1/recordings", R"({"id":"n1","title":null})"), "T", 400,
       R"({"error":"title must be a text"})"},
      {"a body labelled as text", {"POST", "/v1/recordings", R"({"id":"n1"})", {{"Content-Type", "text/plain"}}}, "T",
       400, R"({"error":"the body must be sent as application/json"})"},
      {"no token", json_call("POST", "/v1/recordings", R"({"id":"n1"})"), "", 401, R"({"error":"unauthorized"})"},
      {"an unknown token", json_call("POST", "/v1/recordings", R"({"id":"n1"})"), "nobody", 401,
       R"({"error":"unauthorized"})"},
      {"a wrong method", {"PUT", "/v1/recordings"}, "T", 405, R"({"error":"method not allowed"})"},
  };
  for (const Case& c : cases) {
    auto answer = send(c.call, c.token);
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
  }
  Json list = listed();
  // Only the two meetings made at the start are there: no refused body stored n1, and neither
  // refused repeat replaced the original.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["owner"], "u-fake");
  EXPECT_EQ(list[0]["bodyText"], R"({"id":"held"})");
  EXPECT_EQ(list[1]["deleted"], true);
}

TEST_F(FakeMeetingStore, APatchTakesItsOwnKeysWithTheirTypesAndNothingElse) {
  // The answer is kept because its body is the text that the untouched meeting is compared with at
  // the end.
  auto created = create(R"({"id":"m1","notes":"kept"})");
  ASSERT_EQ(created.status, 201);
  // Two rows begin with a good notes member and go wrong on the next one. They show that a patch
  // is checked whole before any of it is applied: otherwise notes would read "fine" afterwards.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {R"({"notes":1})", "notes must be a text"},
      {R"({"notesTimeline":"x"})", "notesTimeline must be a list"},
      {R"({"invite":[]})", "invite must be an object or null"},
      {R"({"event":3})", "event must be an object or null"},
      {R"({"title":null})", "title must be a text"},
      {R"({"visibility":false})", "visibility must be a text"},
      {R"({"status":"transcribed"})", "a patch cannot set status"},
      {R"({"audioBytes":5})", "a patch cannot set audioBytes"},
      {R"({"startedAt":"2026-01-01T00:00:00Z"})", "a patch cannot set startedAt"},
      {R"({"id":"m2"})", "a patch cannot set id"},
      {R"({"notes":"fine","color":"red"})", "a patch cannot set color"},
      {R"({"notes":"fine","title":7})", "title must be a text"},
      {R"(["notes"])", "a patch is a JSON object"},
      {"notes=x", "a patch is a JSON object"},
  };
  for (const Case& c : cases) {
    auto answer = send(json_call("PATCH", "/v1/recordings/m1", c.body));
    EXPECT_EQ(answer.status, 400) << c.body;
    // A braced list holding one name and value pair becomes a JSON object, so this dumps as
    // {"error":"..."} and the whole body is compared.
    EXPECT_EQ(answer.body, Json({{"error", c.error}}).dump()) << c.body;
  }
  auto unlabelled = send({"PATCH", "/v1/recordings/m1", R"({"notes":"x"})", {{"Content-Type", "text/plain"}}});
  EXPECT_EQ(unlabelled.status, 400);
  EXPECT_EQ(unlabelled.body, R"({"error":"the body must be sent as application/json"})");

  // A refused patch changes nothing and is not among the patches taken.
  Json unchanged = Json::parse(send({"GET", "/v1/recordings/m1"}).body);
  // A read adds "mine", which the creation's answer does not have. With it erased, the two texts
  // must match exactly.
  unchanged.erase("mine");
  EXPECT_EQ(unchanged.dump(), created.body);
  EXPECT_EQ(held("m1")["patches"], Json::array());
}

// Every route of a deleted id, the audio ones included, in both modes: the service has let the recording go.
TEST_F(FakeMeetingStore, ADeletedIdIsGoneOnEveryRoute) {
  // Strict mode could refuse audio with a 404 of its own, so running both modes shows that being
  // deleted counts first in each.
  for (const std::string mode : {"open", "strict"}) {
    restart(mode);
    ASSERT_EQ(create(R"({"id":"m1"})").status, 201);
    // Giving the meeting audio seconds makes the fake give it a playback address, without which
    // there would be no media route to try after the deletion.
    ASSERT_EQ(control("PATCH", "/_fake/recordings/m1", R"({"audioSeconds":1})").status, 200);
    // Cuts the fake's own address off the front, leaving the path and sig that the peer can send.
    // It must be read before the deletion.
    std::string media = held("m1")["audioUrl"].get<std::string>().substr(fake->url().size());
    auto deleted = send({"DELETE", "/v1/recordings/m1"});
    EXPECT_EQ(deleted.status, 204) << mode;
    EXPECT_EQ(deleted.body, "") << mode;
    EXPECT_FALSE(deleted.has_header("Content-Type")) << mode;

    // The rows borrow AudioRow for its route name and call. Every one of them expects 410, so the
    // status field is 0 and is not read.
    std::vector<AudioRow> rows{
        {"recording", {"GET", "/v1/recordings/m1"}, 0},
        {"recording-patch", json_call("PATCH", "/v1/recordings/m1", R"({"notes":"x"})"), 0},
        {"recording-delete", {"DELETE", "/v1/recordings/m1"}, 0},
        {"recording-mark", {"POST", "/v1/recordings/m1/recording"}, 0},
        {"recordings-create", json_call("POST", "/v1/recordings", R"({"id":"m1"})"), 0},
        {"process", json_call("POST", "/v1/recordings/m1/process", "{}"), 0},
        {"lost", {"POST", "/v1/recordings/m1/lost"}, 0},
        {"media", {"GET", media}, 0},
    };
    for (AudioRow& row : audio_rows("m1")) rows.push_back(std::move(row));
    for (const AudioRow& row : rows) {
      // The size is taken before each call so that the entry at the back of the log is known to be
      // this call's own. One call must add exactly one entry, also when it is refused.
      std::size_t before = fake->log().size();
      auto answer = send(row.call);
      EXPECT_EQ(answer.status, 410) << mode << " " << row.route << " " << row.call.path;
      EXPECT_EQ(answer.body, gone) << mode << " " << row.route;
      ASSERT_EQ(fake->log().size(), before + 1);
      EXPECT_EQ(fake->log().back().route, row.route) << mode;
    }
    // The refused audio calls stored nothing: neither the whole audio (0), nor piece 1, nor the
    // chunks of stream 0.
    EXPECT_FALSE(fake->audio("m1", 0)) << mode;
    EXPECT_FALSE(fake->audio("m1", 1)) << mode;
    EXPECT_FALSE(fake->stream("m1", 0)) << mode;
    // The control still holds the deleted meeting, which is how the service can go on answering
    // 410 for it instead of 404.
    EXPECT_EQ(held("m1")["deleted"], true) << mode;
  }
}

TEST_F(FakeMeetingStore, StrictModeRefusesTheAudioOfAnIdItDoesNotHoldAndOpenModeTakesIt) {
  // Strict mode refuses only when the meeting was not created first. Once it is, the audio routes
  // must answer exactly as open mode does, so the last two passes share the expected statuses in
  // row.open.
  struct Pass {
    std::string mode;
    bool create_first;
    bool refused;
  } passes[] = {
      {"strict", false, true},
      {"open", false, false},
      {"strict", true, false},
  };
  for (const Pass& pass : passes) {
    restart(pass.mode);
    if (pass.create_first) { ASSERT_EQ(create(R"({"id":"r1"})").status, 201); }
    std::string what = pass.mode + (pass.create_first ? ", created first" : ", never created");
    for (const AudioRow& row : audio_rows("r1")) {
      auto answer = send(row.call);
      // The joined text names the pass and the route, because the same ten rows run in all three
      // passes.
      EXPECT_EQ(answer.status, pass.refused ? 404 : row.open) << what << " " << row.route << ": " << answer.body;
      if (pass.refused) { EXPECT_EQ(answer.body, no_such_recording) << what << " " << row.route; }
    }
    // Index 0 is the whole audio and index 1 is piece 1. Both arrive when the calls are taken, and
    // neither may be stored when they are refused.
    EXPECT_EQ(fake->audio("r1", 0).has_value(), !pass.refused) << what;
    EXPECT_EQ(fake->audio("r1", 1).has_value(), !pass.refused) << what;
  }

  // The store's own routes know no mode: an id never known is not found.
  for (const std::string mode : {"open", "strict"}) {
    restart(mode);
    // The calls use the valid token T, so the 404 comes from the unknown id and not from the
    // bearer. The playback path is among them although it needs no bearer.
    for (const Call& call : {Call{"GET", "/v1/recordings/never"},
                             json_call("PATCH", "/v1/recordings/never", R"({"notes":"x"})"),
                             Call{"DELETE", "/v1/recordings/never"}, Call{"POST", "/v1/recordings/never/recording"},
                             json_call("POST", "/v1/recordings/never/process", "{}"),
                             Call{"POST", "/v1/recordings/never/lost"}, Call{"GET", "/media/never.wav?sig=0"}}) {
      auto answer = send(call);
      EXPECT_EQ(answer.status, 404) << mode << " " << call.method << " " << call.path;
      EXPECT_EQ(answer.body, not_found) << mode << " " << call.method << " " << call.path;
    }
  }

  // An unknown word, a boolean and a null are all refused with the same message.
  for (const char* setting : {R"({"meetings":"loose"})", R"({"meetings":true})", R"({"meetings":null})"}) {
    auto refused = control("POST", "/_fake/config", setting);
    EXPECT_EQ(refused.status, 400) << setting;
    EXPECT_EQ(refused.body, R"({"error":"bad configuration: meetings is \"open\" or \"strict\""})") << setting;
  }
}

// However the whole audio arrives, its meeting learns its size and goes on to transcription; a piece alone or
// the streams joined into pieces are not the whole audio yet.
TEST_F(FakeMeetingStore, AFinishedUploadSetsTheMeetingsAudioBytes) {
  const httplib::Headers ogg{{"Content-Type", "audio/ogg"}};
  const httplib::Headers octets{{"Content-Type", "application/octet-stream"}};
  // The calls are made by a function of the id because they are built anew for each mode. The
  // lambdas hold ogg and octets by reference, which is fine as both outlive the table.
  struct Case {
    const char* what;
    std::function<std::vector<Call>(const std::string& id)> calls;
    std::uint64_t bytes;  // 0: the whole audio has not arrived
  } cases[] = {
      {"a single PUT",
       [&](const std::string& id) { return std::vector<Call>{{"PUT", audio_path(id, "?" + q), "0123456789", ogg}}; },
       10},
      {"a multipart upload",
       [&](const std::string& id) {
         // Only the begin is listed. The parts need the upload id from its answer, so the loop
         // below sends them.
         return std::vector<Call>{
             json_call("POST", audio_path(id, "/multipart"), R"({"mime":"audio/ogg","totalBytes":10})")};
       },
       10},
      {"a join of one stream",
       [&](const std::string& id) {
         // Stream 0 arrives as "abc" and "de", and the join declares their sum of 5 bytes.
         return std::vector<Call>{
             {"PUT", audio_path(id, "/chunks/0/1"), "abc", octets},
             {"PUT", audio_path(id, "/chunks/0/2"), "de", octets},
             json_call("POST", audio_path(id, "/chunks/join?" + q),
                       R"({"mime":"m","streams":[{"bytes":5,"stream":0}]})")};
       },
       5},
      {"the pieces joined",
       [&](const std::string& id) {
         Call pieces = json_call("POST", audio_path(id, "/pieces?" + q), R"({"count":2})");
         pieces.headers.emplace("x-ulvo-knows", "401,404,410,413,422");
         // Pieces 1 and 2 hold "one-" and "two", 4 and 3 bytes, so the joined audio is 7 bytes.
         // The POST that joins them has to come after both.
         return std::vector<Call>{{"PUT", audio_path(id, "?piece=1"), "one-", ogg},
                                  {"PUT", audio_path(id, "?piece=2"), "two", ogg}, pieces};
       },
       7},
      {"a piece alone",
       [&](const std::string& id) { return std::vector<Call>{{"PUT", audio_path(id, "?piece=1"), "one", ogg}}; }, 0},
      {"a join of two streams into pieces",
       [&](const std::string& id) {
         // With two streams the same join route makes pieces, not one whole audio, so the
         // meeting's size must stay untouched.
         return std::vector<Call>{
             {"PUT", audio_path(id, "/chunks/0/1"), "abc", octets},
             {"PUT", audio_path(id, "/chunks/1/1"), "de", octets},
             json_call("POST", audio_path(id, "/chunks/join?" + q),
                       R"({"mime":"m","streams":[{"bytes":3,"stream":0},{"bytes":2,"stream":1}]})")};
       },
       0},
  };
  for (const Case& c : cases) {
    // Open: the upload of S1 makes a bare meeting of S1's. Strict: the meeting is T's, created first.
    for (const std::string mode : {"open", "strict"}) {
      restart(mode);
      // The part size must be set before the multipart begin: 10 bytes in parts of 4 give "abcd",
      // "efgh" and "ij", the three parts sent below.
      ASSERT_EQ(control("POST", "/_fake/config", R"({"partSize":4})").status, 200);
      const std::string token = mode == "open" ? "S1" : "T";
      if (mode == "strict") { ASSERT_EQ(create(R"({"id":"m1"})").status, 201); }
      std::string what = std::string(c.what) + ", " + mode;
      for (const Call& call : c.calls("m1")) {
        auto answer = send(call, token);
        ASSERT_EQ(answer.status, 200) << what << " " << call.path << ": " << answer.body;
        // Only the begin's path ends this way, since parts and completion have more after it; the
        // other cases skip this block.
        if (call.path.ends_with("/multipart")) {
          // The parts and the completion go out under the upload id the begin gave.
          std::string upload = query_encode(Json::parse(answer.body)["uploadId"].get<std::string>());
          for (auto [n, part] : {std::pair{"1", "abcd"}, {"2", "efgh"}, {"3", "ij"}}) {
            Call put{"PUT", audio_path("m1", std::string("/multipart/") + n + "?uploadId=" + upload), part};
            ASSERT_EQ(send(put, token).status, 200) << what;
            // Looked at after every part, the meeting has not moved: in open mode none exists yet,
            // in strict mode it is still "created". Only the completion below finishes the upload.
            Json before = held("m1");
            EXPECT_EQ(before.is_null() ? "none" : before["status"], mode == "open" ? "none" : "created") << what;
          }
          Call complete{"POST", audio_path("m1", "/multipart/complete?uploadId=" + upload + "&" + q)};
          ASSERT_EQ(send(complete, token).status, 200) << what;
        }
      }
      Json meeting = held("m1");
      // In open mode it is the finished upload that makes the meeting, so with a piece alone or
      // two streams there is none and nothing more to check. In strict mode the meeting exists
      // beforehand and is checked below with 0 bytes.
      if (c.bytes == 0 && mode == "open") {
        EXPECT_TRUE(meeting.is_null()) << what << ": " << meeting.dump();
        continue;
      }
      ASSERT_TRUE(meeting.is_object()) << what;
      EXPECT_EQ(meeting["audioBytes"], c.bytes) << what;
      EXPECT_EQ(meeting["status"], c.bytes == 0 ? "created" : "transcribing") << what;
      EXPECT_EQ(meeting["owner"], mode == "open" ? "s1" : "u-fake") << what;
      if (c.bytes != 0) {
        // The stored audio is compared as well, so the size in the meeting is known to be that of
        // the bytes really kept.
        ASSERT_TRUE(fake->audio("m1", 0)) << what;
        EXPECT_EQ(fake->audio("m1", 0)->bytes.size(), c.bytes) << what;
      }
      if (mode == "open" && c.bytes != 0) {
        // The bare meeting answers its owner like any other, and nobody else.
        auto own = send({"GET", "/v1/recordings/m1"}, "S1");
        EXPECT_EQ(own.status, 200) << what;
        EXPECT_EQ(Json::parse(own.body)["status"], "transcribing") << what;
        EXPECT_EQ(Json::parse(own.body)["retryable"], false) << what;
        EXPECT_EQ(send({"GET", "/v1/recordings/m1"}, "T").status, 404) << what;
      }
    }
  }
}

TEST_F(FakeMeetingStore, SeededMeetingsAnswerTheirOwnerOnly) {
  // Three seeds: one filled in, one with only an id, which takes the default owner and status, and
  // one already deleted. Together they cover what a seed may leave out.
  auto seeded = control("POST", "/_fake/recordings",
                        R"([{"id":"a","owner":"s1","status":"transcribed","audioBytes":123,"retryable":true,)"
                        R"("error":"late","title":"Weekly","audioSeconds":61.5,"summary":"kept as given"},)"
                        R"({"id":"b"},{"id":"c","owner":"s2","deleted":true}])");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  // What a client should see of the first seed: the defaults filled in and the title and summary
  // after the fixed members. Its owner and audioSeconds are absent, as only the control shows
  // those.
  const std::string a =
      R"({"id":"a","status":"transcribed","audioBytes":123,"retryable":true,"error":"late","startedAt":null,)"
      R"("notes":"","notesTimeline":[],"invite":null,"event":null,"keepPrivate":false,"autoTitle":null,)"
      R"("startedAtSource":null,"surface":null,"title":"Weekly","summary":"kept as given"})";
  // To anyone but its owner a meeting looks unknown, also when it is deleted: the owner s2 gets
  // 410 for c while s1 gets 404. The owner's upload stands last because it changes the audioBytes
  // that the first row compares.
  struct Case {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;  // empty: not compared
  } cases[] = {
      {"its owner reads it", {"GET", "/v1/recordings/a"}, "S1", 200, a},
      {"another seeded user", {"GET", "/v1/recordings/a"}, "S2", 404, not_found},
      {"the issued token's user", {"GET", "/v1/recordings/a"}, "T", 404, not_found},
      {"another user's patch", json_call("PATCH", "/v1/recordings/a", R"({"notes":"x"})"), "S2", 404, not_found},
      {"another user's deletion", {"DELETE", "/v1/recordings/a"}, "S2", 404, not_found},
      {"another user's mark", {"POST", "/v1/recordings/a/recording"}, "S2", 404, not_found},
      {"another user's audio, strict", {"PUT", audio_path("a", "?" + q), "x", {{"Content-Type", "audio/ogg"}}}, "S2",
       404, not_found},
      {"the default owner", {"GET", "/v1/recordings/b"}, "T", 200, ""},
      {"not the default owner", {"GET", "/v1/recordings/b"}, "S1", 404, not_found},
      {"a deleted one of the caller's", {"GET", "/v1/recordings/c"}, "S2", 410, gone},
      {"a deleted one of another's", {"GET", "/v1/recordings/c"}, "S1", 404, not_found},
      {"its owner's audio, strict", {"PUT", audio_path("a", "?" + q), "xyz", {{"Content-Type", "audio/ogg"}}}, "S1",
       200, ""},
  };
  ASSERT_EQ(control("POST", "/_fake/config", R"({"meetings":"strict"})").status, 200);
  for (const Case& c : cases) {
    auto answer = send(c.call, c.token);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    // True only for the first row, the one whose expected body is the seeded record. Its answer
    // has a sig that cannot be written down beforehand, so the address is checked by its form and
    // then removed.
    if (c.body == a) {
      // Read back with whose it is, and with the playback address its audio seconds gave.
      Json read = Json::parse(answer.body);
      EXPECT_EQ(read["mine"], true);
      std::string url = read.value("audioUrl", "");
      EXPECT_TRUE(url.starts_with(fake->url() + "/media/a.wav?sig=")) << url;
      EXPECT_TRUE(std::regex_search(url, std::regex("sig=[0-9a-f]{16}$"))) << url;
      read.erase("mine");
      read.erase("audioUrl");
      EXPECT_EQ(read.dump(), a);
    } else if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body) << c.what;
    }
  }
  Json list = listed();
  ASSERT_EQ(list.size(), 3u);
  // The 3 bytes of "xyz" replaced the seeded 123.
  EXPECT_EQ(list[0]["audioBytes"], 3);  // the owner's upload landed
  EXPECT_EQ(list[0]["audioSeconds"], 61.5);
  EXPECT_EQ(list[0]["notes"], "");      // another user's patch did not
  EXPECT_EQ(list[1]["owner"], "u-fake");
  EXPECT_EQ(list[1]["status"], "created");
  // No client ever sent a creation body for a seeded meeting, so there is no text to keep.
  EXPECT_TRUE(list[1]["bodyText"].is_null());
  EXPECT_EQ(list[2]["deleted"], true);

  // A seed replaces a held id in its place; the control's patch sets any member.
  ASSERT_EQ(control("POST", "/_fake/recordings", R"([{"id":"a","owner":"s1","status":"failed"}])").status, 200);
  // The control may set what a client cannot, such as status and owner, and even a member the
  // service does not know. The new owner sees all of it and the old one gets 404.
  auto patched = control("PATCH", "/_fake/recordings/b", R"({"status":"transcribed","owner":"s2","whatever":1})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(Json::parse(patched.body)["owner"], "s2");
  list = listed();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[0]["status"], "failed");
  // A repeated seed replaces the record and does not merge into it, so the title of the first seed
  // is gone, while the meeting keeps its place at the front of the list.
  EXPECT_FALSE(list[0].contains("title"));
  auto b = send({"GET", "/v1/recordings/b"}, "S2");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(Json::parse(b.body)["status"], "transcribed");
  EXPECT_EQ(Json::parse(b.body)["whatever"], 1);
  EXPECT_EQ(send({"GET", "/v1/recordings/b"}, "T").status, 404);

  // The bad seeds put a valid meeting "z" before the faulty one where they can. If the fake stored
  // meetings as it read them, z would show up in the list compared after the loop.
  struct Refusal {
    const char* what;
    std::string method, path, body;
    int status;
  } refusals[] = {
      {"a seed of one object", "POST", "/_fake/recordings", R"({"id":"z"})", 400},
      {"a seed not JSON", "POST", "/_fake/recordings", "z", 400},
      {"a meeting not an object", "POST", "/_fake/recordings", R"([{"id":"z"},"y"])", 400},
      {"a meeting without an id", "POST", "/_fake/recordings", R"([{"id":"z"},{"status":"created"}])", 400},
      {"a number for an id", "POST", "/_fake/recordings", R"([{"id":"z"},{"id":5}])", 400},
      {"negative audio bytes", "POST", "/_fake/recordings", R"([{"id":"z"},{"id":"y","audioBytes":-1}])", 400},
      {"deleted as a text", "POST", "/_fake/recordings", R"([{"id":"z"},{"id":"y","deleted":"yes"}])", 400},
      {"an owner not a text", "POST", "/_fake/recordings", R"([{"id":"z"},{"id":"y","owner":5}])", 400},
      {"notes not a text", "POST", "/_fake/recordings", R"([{"id":"z"},{"id":"y","notes":5}])", 400},
      {"patches not texts", "POST", "/_fake/recordings", R"([{"id":"z"},{"id":"y","patches":[1]}])", 400},
      {"a control patch of the owner", "PATCH", "/_fake/recordings/b", R"({"owner":null})", 400},
      {"a control patch of the id", "PATCH", "/_fake/recordings/b", R"({"id":"other"})", 400},
      {"a control patch of a list", "PATCH", "/_fake/recordings/b", R"([])", 400},
      {"an unknown id", "GET", "/_fake/recordings/zz", "", 404},
      {"an unknown id's patch", "PATCH", "/_fake/recordings/zz", "{}", 404},
      {"a deletion by the control", "DELETE", "/_fake/recordings", "", 405},
  };
  for (const Refusal& r : refusals) {
    EXPECT_EQ(control(r.method, r.path, r.body).status, r.status) << r.what;
  }
  // Compares everything at once: no refused seed or patch left any trace, not even the valid first
  // half of a list.
  EXPECT_EQ(listed(), list);

  // A reset forgets the meetings and the strict mode with them.
  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(listed(), Json::array());
  // Strict mode would refuse this upload, since the reset left no meeting "a". It is taken, so the
  // fake is back in open mode, and the new meeting belongs to the caller instead of s1.
  EXPECT_EQ(send({"PUT", audio_path("a", "?" + q), "x", {{"Content-Type", "audio/ogg"}}}).status, 200);
  EXPECT_EQ(held("a")["owner"], "u-fake");
}


// A team of two (A and B), a user of another team (D) and one outside any team (C), with meetings of A's and
// B's that are private, their own or shared with the team, in an order of creation that is not their order in
// time; one of A's has audio, one a time given with an offset, one a time that cannot be read, one is deleted.
const std::string team_accounts =
    R"([{"token":"A","user":{"id":"u-a","name":"Ana"},"me":{"team":{"id":"t-1","role":"member"}}},)"
    R"({"token":"B","user":{"id":"u-b","name":"Boris"},"me":{"team":{"id":"t-1","role":"owner"}}},)"
    R"({"token":"C","user":{"id":"u-c","name":"Sam"},"me":{"team":null}},)"
    R"({"token":"D","user":{"id":"u-d","name":"Dora"},"me":{"team":{"id":"t-2"}}}])";
// The ids tell owner and purpose apart. a-own carries all four texts that lists must leave out,
// and its 2 audio seconds give it a playback address; a-org has a failure for the processing test
// to clear.
const std::string team_meetings =
    R"([{"id":"a-old","owner":"u-a","title":"Old","startedAt":"2025-12-30T09:00:00Z","status":"done"},)"
    R"({"id":"a-own","owner":"u-a","title":"Own","startedAt":"2026-03-28T22:10:00Z","status":"done",)"
    R"("summary":"S","transcript":"T","notes":"N","segments":[],"visibility":"private","audioSeconds":2},)"
    R"({"id":"a-odd","owner":"u-a","startedAt":"not a date","status":"done"},)"
    R"({"id":"a-late","owner":"u-a","startedAt":"2026-03-28T23:05:00+02:00","status":"recording"},)"
    R"({"id":"a-org","owner":"u-a","startedAt":"2026-03-27T07:05:00.250Z","visibility":"org","status":"failed",)"
    R"("failureKind":"vendor_timeout","error":"late","summary":"kept"},)"
    R"({"id":"a-gone","owner":"u-a","startedAt":"2026-03-28T23:59:00Z","visibility":"org","deleted":true},)"
    R"({"id":"b-org","owner":"u-b","startedAt":"2026-03-28T08:00:00Z","visibility":"org","status":"done",)"
    R"("summary":"B","notes":"kept"},)"
    R"({"id":"b-own","owner":"u-b","startedAt":"2026-03-28T09:00:00Z","visibility":"own"},)"
    R"({"id":"d-org","owner":"u-d","startedAt":"2026-03-28T10:00:00Z","visibility":"org"}])";
const std::string unauthorized = R"({"error":"unauthorized"})";
// Goes with 403, for a caller who may see a meeting of the team but does not own it. A meeting the
// caller may not see at all answers not_found instead.
const std::string not_the_owner = R"({"error":"only the owner may change this recording"})";

class FakeMeetingScreens : public FakeMeetingStore {
 protected:
  void SetUp() override {
    // The base must run first: it starts the fake and makes the peer that the control calls below
    // go through.
    FakeMeetingStore::SetUp();
    ASSERT_EQ(control("POST", "/_fake/accounts", team_accounts).status, 200);
    auto seeded = control("POST", "/_fake/recordings", team_meetings);
    ASSERT_EQ(seeded.status, 200) << seeded.body;
  }
  // The path of a meeting's playback address, as the fake made it.
  std::string media_path(const std::string& id) {
    // Works only for a meeting whose address the fake made itself. Without an address the
    // conversion to a text throws, and an address of another host would be cut at the wrong place.
    return held(id)["audioUrl"].get<std::string>().substr(fake->url().size());
  }
  // The ids of a list the service answered, in its order, with `mine` of each.
  static std::vector<std::pair<std::string, bool>> rows_of(const httplib::Response& answer) {
    // The pairs keep the order of the answer, so comparing them checks scope, order and ownership
    // together.
    std::vector<std::pair<std::string, bool>> rows;
    Json list = Json::parse(answer.body);
    for (const Json& row : list["recordings"]) rows.emplace_back(row["id"], row["mine"]);
    return rows;
  }
};

// Takes any patch body, not only titles; other tests send notes through it.
Call title_patch(const std::string& id, const std::string& body) {
  return json_call("PATCH", "/v1/recordings/" + id, body);
}

// Every route the meeting screens call, in one table run in order: who may not call it, the bodies it refuses,
// and then the calls it takes, whose effects are read back at the end.
TEST_F(FakeMeetingScreens, EachRouteRefusesWhatTheServiceWouldAndTakesTheRest) {
  ASSERT_EQ(control("POST", "/_fake/config", R"({"meetings":"strict"})").status, 200);
  // Taken before the table runs, because the rows that play the file need the address when they
  // are built.
  const std::string tone = media_path("a-own");
  // Keeps everything up to and including "sig=" and adds 16 hex digits, the form of a real sig.
  // The refusal is then about the value and not the form.
  const std::string wrong_sig = tone.substr(0, tone.find("sig=") + 4) + "0123456789abcdef";
  const httplib::Headers ogg{{"Content-Type", "audio/ogg"}};
  // The rows also fix which check counts first. An unknown bearer is 401 whatever else is wrong; a
  // meeting the caller may not see is 404; a seen meeting of another owner is 403 even with an
  // empty title; only the owner gets as far as the 400s about the body.
  struct Row {
    const char* what;
    Call call;
    std::string token;
    int status;
    std::string body;  // empty: not compared
  } rows[] = {
      {"the list, an unknown bearer", {"GET", "/v1/recordings"}, "nobody", 401, unauthorized},
      {"a meeting, an unknown bearer", {"GET", "/v1/recordings/a-own"}, "nobody", 401, unauthorized},
      {"a rename, an unknown bearer", title_patch("a-own", R"({"title":"x"})"), "nobody", 401, unauthorized},
      {"a process, no bearer", json_call("POST", "/v1/recordings/a-own/process", "{}"), "", 401, unauthorized},
      {"a loss, an unknown bearer", {"POST", "/v1/recordings/a-late/lost"}, "nobody", 401, unauthorized},
      {"a deletion, an unknown bearer", {"DELETE", "/v1/recordings/a-old"}, "nobody", 401, unauthorized},
      {"the list, a scope of mine", {"GET", "/v1/recordings?scope=mine"}, "A", 400, ""},
      {"the list, the team scope and more", {"GET", "/v1/recordings?scope=org&limit=5"}, "A", 400, ""},
      {"the list, an empty query", {"GET", "/v1/recordings?"}, "A", 400, ""},
      {"a shared meeting of the team", {"GET", "/v1/recordings/b-org"}, "A", 200, ""},
      {"a team member's own meeting", {"GET", "/v1/recordings/b-own"}, "A", 404, not_found},
      {"a shared meeting of another team", {"GET", "/v1/recordings/d-org"}, "A", 404, not_found},
      {"a shared meeting, outside any team", {"GET", "/v1/recordings/a-org"}, "C", 404, not_found},
      {"a shared meeting, a deleted one", {"GET", "/v1/recordings/a-gone"}, "B", 410, gone},
      {"another user's PATCH", title_patch("b-org", R"({"title":"Mine now"})"), "A", 403, not_the_owner},
      {"another user's PATCH, a body it refuses", title_patch("b-org", R"({"title":""})"), "A", 403, not_the_owner},
      {"another user's process", json_call("POST", "/v1/recordings/b-org/process", "{}"), "A", 403, not_the_owner},
      {"another user's loss", {"POST", "/v1/recordings/b-org/lost"}, "A", 403, not_the_owner},
      {"another user's DELETE", {"DELETE", "/v1/recordings/b-org"}, "A", 403, not_the_owner},
      {"another user's mark", {"POST", "/v1/recordings/b-org/recording"}, "A", 403, not_the_owner},
      {"another user's audio", {"PUT", audio_path("b-org", "?" + q), "x", ogg}, "A", 403, not_the_owner},
      {"a PATCH of a meeting not seen", title_patch("b-own", R"({"title":"x"})"), "A", 404, not_found},
      {"an empty title", title_patch("a-own", R"({"title":""})"), "A", 400, R"({"error":"the title is empty"})"},
      {"81 code points", title_patch("a-own", R"({"title":")" + repeated("é", 81) + R"("})"), "A", 400,
       R"({"error":"the title is longer than 80 characters"})"},
      {"a lone high surrogate", title_patch("a-own", R"({"title":"\ud83d"})"), "A", 400,
       R"({"error":"a text holds half of a surrogate pair"})"},
      {"a high surrogate before another escape", title_patch("a-own", R"({"title":"\uD83D\u0041"})"), "A", 400,
       R"({"error":"a text holds half of a surrogate pair"})"},
      {"a lone low surrogate", title_patch("a-own", R"({"title":"x\ude00"})"), "A", 400,
       R"({"error":"a text holds half of a surrogate pair"})"},
      {"a title and an unknown key", title_patch("a-own", R"({"title":"x","colour":"red"})"), "A", 400,
       R"({"error":"a patch cannot set colour"})"},
      {"a title and another known key", title_patch("a-own", R"({"title":"x","notes":"y"})"), "A", 400,
       R"({"error":"a title is patched alone"})"},
      {"a title as text/plain", {"PATCH", "/v1/recordings/a-own", R"({"title":"x"})", {{"Content-Type", "text/plain"}}},
       "A", 400, R"({"error":"the body must be sent as application/json"})"},
      {"a title with a charset",
       {"PATCH", "/v1/recordings/a-own", R"({"title":"x"})", {{"Content-Type", "application/json; charset=utf-8"}}},
       "A", 400, R"({"error":"the body must be sent as application/json"})"},
      {"a process with { }", json_call("POST", "/v1/recordings/a-own/process", "{ }"), "A", 400, ""},
      {"a process without a body", json_call("POST", "/v1/recordings/a-own/process", ""), "A", 400, ""},
      {"a process as text/plain", {"POST", "/v1/recordings/a-own/process", "{}", {{"Content-Type", "text/plain"}}},
       "A", 400, ""},
      {"a loss of a done meeting", {"POST", "/v1/recordings/a-own/lost"}, "A", 409,
       R"({"error":"the recording is not running"})"},
      {"a loss with a body", json_call("POST", "/v1/recordings/a-late/lost", "{}"), "A", 400, ""},
      {"a deletion with a body", json_call("DELETE", "/v1/recordings/a-old", "{}"), "A", 400, ""},
      {"a playback with a wrong sig", {"GET", wrong_sig}, "", 403, ""},
      {"a playback without a sig", {"GET", tone.substr(0, tone.find('?'))}, "", 403, ""},
      {"a playback of an unknown id", {"GET", "/media/never.wav?sig=0123456789abcdef"}, "", 404, not_found},
      {"a playback of a meeting without audio", {"GET", "/media/b-org.wav?sig=0123456789abcdef"}, "", 404, not_found},
      {"a playback posted", {"POST", tone}, "", 405, ""},
      // What the routes take, in this order.
      {"80 code points", title_patch("a-own", R"({"title":")" + repeated("é", 80) + R"("})"), "A", 200, "{}"},
      {"a pair, and an escaped backslash before u", title_patch("a-own", R"({"title":"\ud83d\ude00 \\ud83d"})"),
       "A", 200, "{}"},
      {"a process of a done meeting", json_call("POST", "/v1/recordings/a-own/process", "{}"), "A", 200, "{}"},
      {"a process of a failed meeting", json_call("POST", "/v1/recordings/a-org/process", "{}"), "A", 200, "{}"},
      {"a loss of a running recording", {"POST", "/v1/recordings/a-late/lost"}, "A", 200, "{}"},
      {"a loss reported twice", {"POST", "/v1/recordings/a-late/lost"}, "A", 409, ""},
      {"a playback, whatever the bearer", {"GET", tone}, "nobody", 200, ""},
      {"a deletion", {"DELETE", "/v1/recordings/a-old"}, "A", 204, ""},
      {"a deleted meeting read", {"GET", "/v1/recordings/a-old"}, "A", 410, gone},
      {"a deletion of an unknown id", {"DELETE", "/v1/recordings/never"}, "A", 404, not_found},
  };
  // The accepted calls depend on the order: the first loss turns a-late from running to failed, so
  // the second gets 409, and a-old can be read as 410 only after its deletion. A new row must not
  // change a meeting that a later one needs.
  for (const Row& row : rows) {
    auto answer = send(row.call, row.token);
    EXPECT_EQ(answer.status, row.status) << row.what << ": " << answer.body;
    if (!row.body.empty()) { EXPECT_EQ(answer.body, row.body) << row.what; }
    if (row.status == 204) {
      EXPECT_EQ(answer.body, "") << row.what;
      // A 204 may leave Content-Length out or give it as 0; any other value would promise a body
      // that never comes.
      EXPECT_FALSE(answer.has_header("Content-Length") && answer.get_header_value("Content-Length") != "0")
          << row.what;
    }
  }

  Json own = held("a-own");
  // The escaped pair became one character, U+1F600. In the second half the two backslashes stand
  // for one, so the ud83d after it is plain text and not half of a pair, and it must not be
  // refused.
  EXPECT_EQ(own["title"], "\U0001F600 \\ud83d");
  EXPECT_EQ(own["status"], "summarising");
  // Just the two accepted titles, in order and as sent. The first has 80 characters but 160 bytes,
  // so the limit counts code points, and 81 of them were refused.
  EXPECT_EQ(own["patches"],
            Json({R"({"title":")" + repeated("é", 80) + R"("})", R"({"title":"\ud83d\ude00 \\ud83d"})"}));
  Json failed = held("a-org");
  // Processing the failed meeting, which has no transcript, starts at transcribing, while a-own,
  // done and with a transcript, went to summarising. The old failure is cleared and the summary
  // stays.
  EXPECT_EQ(failed["status"], "transcribing");
  EXPECT_FALSE(failed.contains("failureKind"));
  EXPECT_FALSE(failed.contains("error"));
  EXPECT_EQ(failed["summary"], "kept");
  Json lost = held("a-late");
  EXPECT_EQ(lost["status"], "failed");
  // A loss leaves its own mark beside the status, so the meeting can be told from one that failed
  // in another way.
  EXPECT_EQ(lost["lost"], true);
  // User A tried to rename, process, lose, delete, mark and upload to this meeting. None of it may
  // show, and no audio may be stored.
  Json others = held("b-org");
  EXPECT_FALSE(others.contains("title"));
  EXPECT_EQ(others["status"], "done");
  EXPECT_EQ(others["deleted"], false);
  EXPECT_EQ(held("a-old")["deleted"], true);
  EXPECT_FALSE(fake->audio("b-org", 0));
}

TEST_F(FakeMeetingScreens, ListsHoldTheirScopeNewestFirstWithoutTheMeetingsTexts) {
  using Rows = std::vector<std::pair<std::string, bool>>;
  // The team scope holds the meetings of both members with visibility "org". It leaves out private
  // and own ones, the deleted a-gone and the other team's d-org. A user outside any team gets an
  // empty list with 200, not an error.
  struct Case {
    const char* what;
    std::string token;
    std::string path;
    Rows rows;
  } cases[] = {
      // An offset counts: 23:05 at +02:00 is older than 22:10 UTC. A time that cannot be read goes last.
      {"A's own", "A", "/v1/recordings",
       {{"a-own", true}, {"a-late", true}, {"a-org", true}, {"a-old", true}, {"a-odd", true}}},
      {"A's team", "A", "/v1/recordings?scope=org", {{"b-org", false}, {"a-org", true}}},
      {"B's team", "B", "/v1/recordings?scope=org", {{"b-org", true}, {"a-org", false}}},
      {"B's own", "B", "/v1/recordings", {{"b-own", true}, {"b-org", true}}},
      {"another team", "D", "/v1/recordings?scope=org", {{"d-org", true}}},
      {"outside any team", "C", "/v1/recordings?scope=org", {}},
      {"a user without meetings", "C", "/v1/recordings", {}},
  };
  for (const Case& c : cases) {
    auto answer = send({"GET", c.path}, c.token);
    ASSERT_EQ(answer.status, 200) << c.what;
    EXPECT_EQ(rows_of(answer), c.rows) << c.what;
    Json list = Json::parse(answer.body);
    for (const Json& row : list["recordings"]) {
      // Checked in every row of every list, whether or not the meeting was seeded with such a
      // text.
      for (const char* text : {"summary", "transcript", "notes", "segments"}) {
        EXPECT_FALSE(row.contains(text)) << c.what << ": " << row["id"] << " has " << text;
      }
    }
  }
  // The list leaves the texts out and nothing else.
  Json listed_own = Json::parse(send({"GET", "/v1/recordings"}, "A").body)["recordings"][0];
  Json whole = Json::parse(send({"GET", "/v1/recordings/a-own"}, "A").body);
  EXPECT_EQ(whole["mine"], true);
  EXPECT_EQ(whole["summary"], "S");
  EXPECT_EQ(whole["transcript"], "T");
  EXPECT_EQ(whole["notes"], "N");
  // Takes out of the full record just the four texts that a list omits. What remains must equal
  // the list's row, and as ordered_json compares objects in member order, the order has to agree
  // as well.
  for (const char* text : {"summary", "transcript", "notes", "segments"}) whole.erase(text);
  EXPECT_EQ(listed_own, whole);
  Json shared = Json::parse(send({"GET", "/v1/recordings/b-org"}, "A").body);
  // A team member reads a shared meeting whole, notes included; only "mine" tells it from one's
  // own.
  EXPECT_EQ(shared["mine"], false);
  EXPECT_EQ(shared["notes"], "kept");
}

TEST_F(FakeMeetingScreens, ThePlaybackFileIsAQuietToneOfTheSeededLengthAndAnswersRanges) {
  ASSERT_EQ(control("POST", "/_fake/recordings", R"([{"id":"tone","owner":"u-a","audioSeconds":3}])").status, 200);
  Json record = held("tone");
  // A header of 44 bytes, then 3 seconds of 8000 samples at 2 bytes each: 48044 bytes in all.
  const std::uint64_t size = 44 + 3 * 8000 * 2;
  EXPECT_EQ(record["audioBytes"], size);
  std::string url = record["audioUrl"];
  EXPECT_TRUE(url.starts_with(fake->url() + "/media/tone.wav?sig=")) << url;
  EXPECT_TRUE(std::regex_search(url, std::regex("\\?sig=[0-9a-f]{16}$"))) << url;
  const std::string path = media_path("tone");

  auto full = send({"GET", path}, "");
  ASSERT_EQ(full.status, 200) << full.body;
  EXPECT_EQ(full.get_header_value("Content-Type"), "audio/wav");
  EXPECT_EQ(full.get_header_value("Accept-Ranges"), "bytes");
  ASSERT_EQ(full.body.size(), size);
  const std::string& wav = full.body;
  // Reads a little-endian number by starting at its last byte. The bytes 0x80 0x3E 0 0 at offset
  // 28 give 62 * 256 + 128 = 16000. The cast to unsigned char keeps bytes above 127 from turning
  // negative.
  auto le = [&](std::size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value * 256 + static_cast<unsigned char>(wav[at + i]);
    return value;
  };
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  // The RIFF size leaves out the tag and the size field itself, 8 bytes, so it is 48036 here.
  EXPECT_EQ(le(4, 4), size - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(le(16, 4), 16u);
  EXPECT_EQ(le(20, 2), 1u);  // PCM
  EXPECT_EQ(le(22, 2), 1u);  // mono
  EXPECT_EQ(le(24, 4), 8000u);
  // Bytes a second: 8000 samples of 2 bytes. The next two fields are the same fact as bytes per
  // sample frame and bits per sample.
  EXPECT_EQ(le(28, 4), 16000u);
  EXPECT_EQ(le(32, 2), 2u);
  EXPECT_EQ(le(34, 2), 16u);
  EXPECT_EQ(wav.substr(36, 4), "data");
  EXPECT_EQ(le(40, 4), size - 44);
  // 440 rises through zero a second, and the peak stays far below full scale.
  int rises = 0, peak = 0, last = 0;
  for (std::size_t at = 44; at < wav.size(); at += 2) {
    // The cast through int16 brings the sign back: 65535 as read by le becomes -1.
    int sample = static_cast<std::int16_t>(le(at, 2));
    // Counts steps from below zero to zero or above, one for each period of the tone. The first
    // sample has none before it to compare with.
    if (at > 44 && last < 0 && sample >= 0) ++rises;
    peak = std::max(peak, std::abs(sample));
    last = sample;
  }
  // Three seconds of 440 periods make 1320. The margin of 2 allows for a rise lost at the start or
  // the end, where the tone is cut.
  EXPECT_NEAR(rises, 3 * 440, 2);
  // The lower bound shows that the file is not silence; the upper one is a quarter of the 16-bit
  // range of 32768.
  EXPECT_GT(peak, 1000);
  EXPECT_LT(peak, 8192);

  // Both ends of a range count, so 0-99 is 100 bytes. A range left open runs to the last byte,
  // 48043, which gives the final 44 bytes.
  struct Range {
    std::string asked;
    std::string content_range;
    std::string bytes;
  } ranges[] = {
      {"bytes=0-99", "bytes 0-99/" + std::to_string(size), wav.substr(0, 100)},
      {"bytes=48000-", "bytes 48000-48043/" + std::to_string(size), wav.substr(48000)},
  };
  for (const Range& r : ranges) {
    auto part = send({"GET", path, "", {{"Range", r.asked}}}, "");
    EXPECT_EQ(part.status, 206) << r.asked;
    EXPECT_EQ(part.get_header_value("Content-Range"), r.content_range) << r.asked;
    // Compared inside EXPECT_TRUE so that a failure prints the length and not thousands of audio
    // bytes.
    EXPECT_TRUE(part.body == r.bytes) << r.asked << ": " << part.body.size() << " bytes";
  }
  EXPECT_EQ(send({"GET", path, "", {{"Range", "bytes=0-3"}}}, "").body, "RIFF");
  // The entry of the four-byte read just above. It is logged under the name "media" with the
  // status really sent, 206.
  EXPECT_EQ(fake->log().back().route, "media");
  EXPECT_EQ(fake->log().back().status, 206);

  // Rules pick the playback route by its name.
  ASSERT_TRUE(fake->add_rules_json(nlohmann::json::parse(
      R"({"route":"media","fire":"nth","n":1,"action":{"kind":"status","code":503,"body":"busy"}})")));
  // The rule fires on the first playback after it was added, so the next call gets the file again.
  EXPECT_EQ(send({"GET", path}, "").status, 503);
  EXPECT_EQ(send({"GET", path}, "").status, 200);

  // A record that gives its own address and size keeps them; the audio left out takes the fake's address along.
  ASSERT_EQ(control("POST", "/_fake/recordings",
                    R"([{"id":"given","owner":"u-a","audioSeconds":1,"audioUrl":"https://cdn.test/g.wav","audioBytes":7}])")
                .status,
            200);
  EXPECT_EQ(held("given")["audioUrl"], "https://cdn.test/g.wav");
  EXPECT_EQ(held("given")["audioBytes"], 7);
  // With the seconds taken out, the address goes too and the old path answers 404, although the
  // meeting itself is still there.
  ASSERT_EQ(control("PATCH", "/_fake/recordings/tone", R"({"audioSeconds":null})").status, 200);
  EXPECT_FALSE(held("tone").contains("audioUrl"));
  EXPECT_EQ(send({"GET", path}, "").status, 404);
  ASSERT_EQ(control("PATCH", "/_fake/recordings/tone", R"({"audioSeconds":1.5})").status, 200);
  // The sig does not change with the length, so an address handed out earlier works again once the
  // meeting has audio.
  EXPECT_EQ(media_path("tone"), path);  // the same sig
  // 1.5 seconds are 12000 samples, so the size is worked out anew as 24044 bytes.
  EXPECT_EQ(held("tone")["audioBytes"], 44 + 12000 * 2);
  EXPECT_EQ(send({"GET", path}, "").body.size(), 44u + 12000 * 2);

  // Zero, a negative number, a text and a length of 601 seconds are refused, and no meeting is
  // made from any of them.
  for (const char* seconds : {"0", "601", "\"3\"", "-1"}) {
    auto refused =
        control("POST", "/_fake/recordings", std::string(R"([{"id":"bad","audioSeconds":)") + seconds + "}]");
    EXPECT_EQ(refused.status, 400) << seconds;
  }
  EXPECT_TRUE(held("bad").is_null());
}

// A control patch merges what it gives and leaves out what it gives as null; a seed takes any member typed.
TEST_F(FakeMeetingScreens, TheControlMergesMembersAndNullLeavesOneOut) {
  auto changed = control("PATCH", "/_fake/recordings/a-org",
                         R"({"failureKind":null,"retryable":null,"status":"done","speakers":[{"label":"speaker_0"}]})");
  ASSERT_EQ(changed.status, 200) << changed.body;
  Json record = held("a-org");
  EXPECT_FALSE(record.contains("failureKind"));
  // A record normally shows retryable with a default of false; given as null, it is absent
  // altogether. The error, which the patch does not name, stays as seeded.
  EXPECT_FALSE(record.contains("retryable"));
  EXPECT_EQ(record["status"], "done");
  EXPECT_EQ(record["error"], "late");
  EXPECT_EQ(record["speakers"], Json::parse(R"([{"label":"speaker_0"}])"));
  EXPECT_EQ(Json::parse(send({"GET", "/v1/recordings/a-org"}, "B").body)["status"], "done");

  // Each seed has one member of the wrong type or range, and the message names that member, so a
  // mistake in a test's seed is easy to find.
  struct Refusal {
    const char* body;
    const char* error;
  } refusals[] = {
      {R"([{"id":"x","durationSec":"95"}])", "durationSec must be a number"},
      {R"([{"id":"x","voices":-1}])", "voices must be a whole number of 0 or more"},
      {R"([{"id":"x","invitees":["a",1]}])", "invitees must be a list of texts"},
      {R"([{"id":"x","link":"https://x"}])", "link must be an object or null"},
      {R"([{"id":"x","lost":"no"}])", "lost must be true or false"},
  };
  for (const Refusal& r : refusals) {
    auto refused = control("POST", "/_fake/recordings", r.body);
    EXPECT_EQ(refused.status, 400) << r.body;
    EXPECT_EQ(refused.body, Json({{"error", r.error}}).dump()) << r.body;
  }
}

// The rename that fails late: a status rule held on a latch answers only once the latch is released, and the
// route behind it stores nothing.
TEST_F(FakeMeetingScreens, AHeldStatusAnswersOnlyOnceItsLatchIsReleased) {
  // The rule fires on the first patch only and waits for the latch "rename". Its body is JSON
  // inside a JSON text, hence the escaped quotes.
  auto added = control("POST", "/_fake/rules",
                       R"([{"route":"recording-patch","fire":"nth","n":1,)"
                       R"("action":{"kind":"status","code":500,"body":"{\"error\":\"busy\"}","latch":"rename"}}])");
  ASSERT_EQ(added.status, 200) << added.body;
  // The call blocks until the latch opens, so it runs on a thread of its own with a peer of its
  // own. The fixture's peer stays free to send the release; on one shared thread the release could
  // never be sent.
  auto held_rename = std::async(std::launch::async, [&] {
    FakePeer own(fake->url());
    return own.send("PATCH", "/v1/recordings/a-own",
                    {{"Content-Type", "application/json"}, {"authorization", "Bearer A"}}, R"({"title":"First"})");
  });
  // Still waiting after 300 ms means that the answer is held. A status sent at once would make the
  // future ready well within that time.
  EXPECT_EQ(held_rename.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  ASSERT_EQ(control("POST", "/_fake/release/rename").status, 200);
  auto failed = held_rename.get();
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, R"({"error":"busy"})");
  // The answer came from the rule, so the title is the seeded one and not "First".
  EXPECT_EQ(held("a-own")["title"], "Own");

  // The rule is spent, so the same route now reaches the meeting.
  auto passed = send(title_patch("a-own", R"({"title":"Second"})"), "A");
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(held("a-own")["title"], "Second");
  // Only the patches are picked out, each with its status. The failed rename must be logged with
  // its body too, ahead of the one that passed.
  std::vector<std::pair<int, std::string>> patches;
  for (const LogEntry& entry : fake->log()) {
    if (entry.route == "recording-patch") patches.emplace_back(entry.status, entry.body.value_or("(none)"));
  }
  EXPECT_EQ(patches, (std::vector<std::pair<int, std::string>>{{500, R"({"title":"First"})"},
                                                               {200, R"({"title":"Second"})"}}));
}

TEST_F(FakeMeetingScreens, TheLogKeepsTheFirst4096BytesOfAServiceBodyAsText) {
  ASSERT_EQ(control("POST", "/_fake/config", R"({"meetings":"strict"})").status, 200);
  const std::string head = R"({"notes":")";
  // 10 bytes of head, 5000 of text and 2 to close make 5012, well past the 4096 that the log
  // keeps.
  const std::string long_notes = head + std::string(5000, 'x') + R"("})";
  // "é" takes bytes 4095 and 4096: the cut would split it.
  const std::string split_notes = head + std::string(4095 - head.size(), 'x') + "é" + R"("})";
  struct Case {
    const char* what;
    Call call;
    // An empty text and no value differ: a service route called without a body logs "", while a
    // path outside the service logs no body at all.
    std::optional<std::string> logged;
  } cases[] = {
      {"a short body", title_patch("a-own", R"({"title":"Плановая"})"), R"({"title":"Плановая"})"},
      {"a long body", title_patch("a-own", long_notes), long_notes.substr(0, 4096)},
      {"a character across the cut", title_patch("a-own", split_notes), split_notes.substr(0, 4095)},
      {"bytes that are not UTF-8", {"PUT", audio_path("a-own", "?" + q), "\xff\xfe ok\xc3", {{"Content-Type", "audio/ogg"}}},
       "\uFFFD\uFFFD ok\uFFFD"},
      {"no body", {"GET", "/v1/recordings"}, ""},
      {"a path outside the service's", {"GET", "/nowhere"}, std::nullopt},
  };
  // The answer is ignored, as only the logged body is tested. Even the unknown path must add an
  // entry, or the back of the log would belong to the call before.
  for (const Case& c : cases) {
    send(c.call, "A");
    EXPECT_EQ(fake->log().back().body, c.logged) << c.what;
  }
  auto log = control("GET", "/_fake/log");
  ASSERT_EQ(log.status, 200);
  Json entries = Json::parse(log.body);
  // One entry for each call in the table; the control calls that set this test up are not counted.
  ASSERT_EQ(entries.size(), std::size(cases));
  EXPECT_EQ(entries[3]["body"], "\uFFFD\uFFFD ok\uFFFD");
  // In the JSON form of the log, a missing body is left out and not written as null.
  EXPECT_FALSE(entries[5].contains("body"));
}

}  // namespace
}  // namespace ulvo::upload::testing
