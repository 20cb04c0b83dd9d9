// The fake service's meetings, driven over loopback by a plain HTTP peer, so that the fake's own checks and
// answers are what is tested: creation, reading, patching and deletion, who may see a meeting, the strict mode
// of the audio routes, and what a finished audio upload does to its meeting.
#include <gtest/gtest.h>
#include <httplib.h>

#include <functional>
#include <string>
#include <vector>

#include "upload/testing/fake_service.hpp"
#include "upload/tests/fake_peer.hpp"

namespace ulvo::upload::testing {
namespace {

using Json = nlohmann::ordered_json;

const std::string q = "interruptions=0&client=x";
const std::string accounts = R"([{"token":"S1","user":{"id":"s1"}},{"token":"S2","user":{"id":"s2"}}])";
const std::string gone = R"({"error":"gone"})";
const std::string not_found = R"({"error":"not found"})";
const std::string no_such_recording = R"({"error":"no such recording"})";

// A request on the wire: the token's bearer, then its own headers.
struct Call {
  std::string method;
  std::string path;
  std::string body{};
  httplib::Headers headers{};
};

Call json_call(std::string method, std::string path, std::string body) {
  return {std::move(method), std::move(path), std::move(body), {{"Content-Type", "application/json"}}};
}

std::string audio_path(const std::string& id, const std::string& tail) {
  return "/v1/recordings/" + id + "/audio" + tail;
}

// One call on each audio route of `id`, in an order that a fresh fake answers as `open` says: the chunk is
// there when the join asks for it, and piece 1 when the pieces POST does.
struct AudioRow {
  const char* route;
  Call call;
  int open;
};
std::vector<AudioRow> audio_rows(const std::string& id) {
  const httplib::Headers ogg{{"Content-Type", "audio/ogg"}};
  const httplib::Headers octets{{"Content-Type", "application/octet-stream"}};
  Call pieces = json_call("POST", audio_path(id, "/pieces?" + q), R"({"count":1})");
  pieces.headers.emplace("x-ulvo-knows", "401,404,410,413,422");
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

class FakeMeetingStore : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService::start({.front = false, .token = "T"});
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url());
    restart();
  }
  void TearDown() override {
    peer.reset();
    if (fake) fake->stop();
  }

  // A reset forgets the seeded accounts too; every test wants S1 and S2 beside the issued T.
  void restart(const std::string& mode = "open") {
    ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
    ASSERT_EQ(control("POST", "/_fake/accounts", accounts).status, 200);
    ASSERT_EQ(control("POST", "/_fake/config", R"({"meetings":")" + mode + R"("})").status, 200);
  }

  httplib::Response send(const Call& call, const std::string& token = "T") {
    httplib::Headers headers = call.headers;
    if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
    return peer->send(call.method, call.path, headers, call.body);
  }
  httplib::Response create(const std::string& body, const std::string& token = "T") {
    return send(json_call("POST", "/v1/recordings", body), token);
  }
  httplib::Response control(const std::string& method, const std::string& path, const std::string& body = {}) {
    return peer->send(method, path, {}, body);
  }
  // The control's view of one meeting; null when the fake holds none by that id.
  Json held(const std::string& id) {
    auto answer = control("GET", "/_fake/recordings/" + id);
    return answer.status == 200 ? Json::parse(answer.body) : Json();
  }
  Json listed() { return Json::parse(control("GET", "/_fake/recordings").body); }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FakePeer> peer;
};

TEST_F(FakeMeetingStore, CreateReadPatchAndMarkKeepTheBodiesInOrder) {
  // Members in an order of the client's own and one the service does not take: the body text keeps both.
  const std::string body =
      R"({"surface":"windows","id":"m1","startedAt":"2026-03-28T23:30:00.000Z","notes":"","origin":"import",)"
      R"("autoTitle":"Monday","keepPrivate":true})";
  const std::string fresh =
      R"({"id":"m1","status":"created","audioBytes":0,"retryable":false,"error":null,)"
      R"("startedAt":"2026-03-28T23:30:00.000Z","notes":"","notesTimeline":[],"invite":null,"event":null,)"
      R"("keepPrivate":true,"autoTitle":"Monday","startedAtSource":null,"surface":"windows"})";
  auto created = create(body);
  EXPECT_EQ(created.status, 201);
  EXPECT_EQ(created.body, fresh);
  auto read = send({"GET", "/v1/recordings/m1"});
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, fresh);

  struct Patch {
    std::string body;
    const char* member;
    Json value;
  } patches[] = {
      {R"({"notes":"first line"})", "notes", "first line"},
      {R"({"notesTimeline":[{"at":1.5,"text":"x"}],"invite":{"emails":["a@b.test"]}})", "invite",
       Json::parse(R"({"emails":["a@b.test"]})")},
      {R"({"visibility":"org","title":"Standup"})", "title", "Standup"},
      {R"({"event":null,"notes":"second"})", "notes", "second"},
      {R"({})", "title", "Standup"},
  };
  std::vector<std::string> sent;
  for (const Patch& p : patches) {
    auto answer = send(json_call("PATCH", "/v1/recordings/m1", p.body));
    EXPECT_EQ(answer.status, 200) << p.body << ": " << answer.body;
    EXPECT_EQ(Json::parse(answer.body)[p.member], p.value) << p.body;
    sent.push_back(p.body);
  }
  auto mark = send({"POST", "/v1/recordings/m1/recording"});
  EXPECT_EQ(mark.status, 204);
  EXPECT_EQ(mark.body, "");

  // Title and visibility join the record at its end, in the order they were first set.
  EXPECT_EQ(send({"GET", "/v1/recordings/m1"}).body,
            R"({"id":"m1","status":"recording","audioBytes":0,"retryable":false,"error":null,)"
            R"("startedAt":"2026-03-28T23:30:00.000Z","notes":"second","notesTimeline":[{"at":1.5,"text":"x"}],)"
            R"("invite":{"emails":["a@b.test"]},"event":null,"keepPrivate":true,"autoTitle":"Monday",)"
            R"("startedAtSource":null,"surface":"windows","visibility":"org","title":"Standup"})");

  ASSERT_EQ(create(R"({"id":"m2"})", "S1").status, 201);
  Json list = listed();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], "m1");
  EXPECT_EQ(list[0]["owner"], "u-fake");
  EXPECT_EQ(list[0]["deleted"], false);
  EXPECT_TRUE(list[0]["audioSeconds"].is_null());
  EXPECT_EQ(list[0]["bodyText"], body);
  EXPECT_EQ(list[0]["patches"], Json(sent));
  EXPECT_EQ(list[1]["id"], "m2");
  EXPECT_EQ(list[1]["owner"], "s1");
  EXPECT_EQ(list[1]["bodyText"], R"({"id":"m2"})");
  EXPECT_EQ(list[1]["patches"], Json::array());

  std::vector<std::string> routes;
  for (const LogEntry& entry : fake->log()) routes.push_back(entry.route + " " + entry.id);
  std::vector<std::string> expected{"recordings-create ", "recording m1"};
  for (std::size_t i = 0; i < std::size(patches); ++i) expected.push_back("recording-patch m1");
  expected.insert(expected.end(), {"recording-mark m1", "recording m1", "recordings-create "});
  EXPECT_EQ(routes, expected);
}

TEST_F(FakeMeetingStore, CreationRefusesHeldGoneAndMistypedBodies) {
  ASSERT_EQ(create(R"({"id":"held"})").status, 201);
  ASSERT_EQ(create(R"({"id":"dropped"})").status, 201);
  ASSERT_EQ(send({"DELETE", "/v1/recordings/dropped"}).status, 204);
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
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["owner"], "u-fake");
  EXPECT_EQ(list[0]["bodyText"], R"({"id":"held"})");
  EXPECT_EQ(list[1]["deleted"], true);
}

TEST_F(FakeMeetingStore, APatchTakesItsOwnKeysWithTheirTypesAndNothingElse) {
  auto created = create(R"({"id":"m1","notes":"kept"})");
  ASSERT_EQ(created.status, 201);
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
    EXPECT_EQ(answer.body, Json({{"error", c.error}}).dump()) << c.body;
  }
  auto unlabelled = send({"PATCH", "/v1/recordings/m1", R"({"notes":"x"})", {{"Content-Type", "text/plain"}}});
  EXPECT_EQ(unlabelled.status, 400);
  EXPECT_EQ(unlabelled.body, R"({"error":"the body must be sent as application/json"})");

  // A refused patch changes nothing and is not among the patches taken.
  EXPECT_EQ(send({"GET", "/v1/recordings/m1"}).body, created.body);
  EXPECT_EQ(held("m1")["patches"], Json::array());
}

// Every route of a deleted id, the audio ones included, in both modes: the service has let the recording go.
TEST_F(FakeMeetingStore, ADeletedIdIsGoneOnEveryRoute) {
  for (const std::string mode : {"open", "strict"}) {
    restart(mode);
    ASSERT_EQ(create(R"({"id":"m1"})").status, 201);
    auto deleted = send({"DELETE", "/v1/recordings/m1"});
    EXPECT_EQ(deleted.status, 204) << mode;
    EXPECT_EQ(deleted.body, "") << mode;

    std::vector<AudioRow> rows{
        {"recording", {"GET", "/v1/recordings/m1"}, 0},
        {"recording-patch", json_call("PATCH", "/v1/recordings/m1", R"({"notes":"x"})"), 0},
        {"recording-delete", {"DELETE", "/v1/recordings/m1"}, 0},
        {"recording-mark", {"POST", "/v1/recordings/m1/recording"}, 0},
        {"recordings-create", json_call("POST", "/v1/recordings", R"({"id":"m1"})"), 0},
    };
    for (AudioRow& row : audio_rows("m1")) rows.push_back(std::move(row));
    for (const AudioRow& row : rows) {
      std::size_t before = fake->log().size();
      auto answer = send(row.call);
      EXPECT_EQ(answer.status, 410) << mode << " " << row.route << " " << row.call.path;
      EXPECT_EQ(answer.body, gone) << mode << " " << row.route;
      ASSERT_EQ(fake->log().size(), before + 1);
      EXPECT_EQ(fake->log().back().route, row.route) << mode;
    }
    EXPECT_FALSE(fake->audio("m1", 0)) << mode;
    EXPECT_FALSE(fake->audio("m1", 1)) << mode;
    EXPECT_FALSE(fake->stream("m1", 0)) << mode;
    EXPECT_EQ(held("m1")["deleted"], true) << mode;
  }
}

TEST_F(FakeMeetingStore, StrictModeRefusesTheAudioOfAnIdItDoesNotHoldAndOpenModeTakesIt) {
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
      EXPECT_EQ(answer.status, pass.refused ? 404 : row.open) << what << " " << row.route << ": " << answer.body;
      if (pass.refused) { EXPECT_EQ(answer.body, no_such_recording) << what << " " << row.route; }
    }
    EXPECT_EQ(fake->audio("r1", 0).has_value(), !pass.refused) << what;
    EXPECT_EQ(fake->audio("r1", 1).has_value(), !pass.refused) << what;
  }

  // The store's own routes know no mode: an id never known is not found.
  for (const std::string mode : {"open", "strict"}) {
    restart(mode);
    for (const Call& call : {Call{"GET", "/v1/recordings/never"},
                             json_call("PATCH", "/v1/recordings/never", R"({"notes":"x"})"),
                             Call{"DELETE", "/v1/recordings/never"}, Call{"POST", "/v1/recordings/never/recording"}}) {
      auto answer = send(call);
      EXPECT_EQ(answer.status, 404) << mode << " " << call.method << " " << call.path;
      EXPECT_EQ(answer.body, not_found) << mode << " " << call.method << " " << call.path;
    }
  }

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
         return std::vector<Call>{
             json_call("POST", audio_path(id, "/multipart"), R"({"mime":"audio/ogg","totalBytes":10})")};
       },
       10},
      {"a join of one stream",
       [&](const std::string& id) {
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
         return std::vector<Call>{{"PUT", audio_path(id, "?piece=1"), "one-", ogg},
                                  {"PUT", audio_path(id, "?piece=2"), "two", ogg}, pieces};
       },
       7},
      {"a piece alone",
       [&](const std::string& id) { return std::vector<Call>{{"PUT", audio_path(id, "?piece=1"), "one", ogg}}; }, 0},
      {"a join of two streams into pieces",
       [&](const std::string& id) {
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
      ASSERT_EQ(control("POST", "/_fake/config", R"({"partSize":4})").status, 200);
      const std::string token = mode == "open" ? "S1" : "T";
      if (mode == "strict") { ASSERT_EQ(create(R"({"id":"m1"})").status, 201); }
      std::string what = std::string(c.what) + ", " + mode;
      for (const Call& call : c.calls("m1")) {
        auto answer = send(call, token);
        ASSERT_EQ(answer.status, 200) << what << " " << call.path << ": " << answer.body;
        if (call.path.ends_with("/multipart")) {
          // The parts and the completion go out under the upload id the begin gave.
          std::string upload = query_encode(Json::parse(answer.body)["uploadId"].get<std::string>());
          for (auto [n, part] : {std::pair{"1", "abcd"}, {"2", "efgh"}, {"3", "ij"}}) {
            Call put{"PUT", audio_path("m1", std::string("/multipart/") + n + "?uploadId=" + upload), part};
            ASSERT_EQ(send(put, token).status, 200) << what;
            Json before = held("m1");
            EXPECT_EQ(before.is_null() ? "none" : before["status"], mode == "open" ? "none" : "created") << what;
          }
          Call complete{"POST", audio_path("m1", "/multipart/complete?uploadId=" + upload + "&" + q)};
          ASSERT_EQ(send(complete, token).status, 200) << what;
        }
      }
      Json meeting = held("m1");
      if (c.bytes == 0 && mode == "open") {
        EXPECT_TRUE(meeting.is_null()) << what << ": " << meeting.dump();
        continue;
      }
      ASSERT_TRUE(meeting.is_object()) << what;
      EXPECT_EQ(meeting["audioBytes"], c.bytes) << what;
      EXPECT_EQ(meeting["status"], c.bytes == 0 ? "created" : "transcribing") << what;
      EXPECT_EQ(meeting["owner"], mode == "open" ? "s1" : "u-fake") << what;
      if (c.bytes != 0) {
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
  auto seeded = control("POST", "/_fake/recordings",
                        R"([{"id":"a","owner":"s1","status":"transcribed","audioBytes":123,"retryable":true,)"
                        R"("error":"late","title":"Weekly","audioSeconds":61.5,"summary":"kept as given"},)"
                        R"({"id":"b"},{"id":"c","owner":"s2","deleted":true}])");
  ASSERT_EQ(seeded.status, 200) << seeded.body;
  const std::string a =
      R"({"id":"a","status":"transcribed","audioBytes":123,"retryable":true,"error":"late","startedAt":null,)"
      R"("notes":"","notesTimeline":[],"invite":null,"event":null,"keepPrivate":false,"autoTitle":null,)"
      R"("startedAtSource":null,"surface":null,"title":"Weekly","summary":"kept as given"})";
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
    if (!c.body.empty()) { EXPECT_EQ(answer.body, c.body) << c.what; }
  }
  Json list = listed();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["audioBytes"], 3);  // the owner's upload landed
  EXPECT_EQ(list[0]["audioSeconds"], 61.5);
  EXPECT_EQ(list[0]["notes"], "");      // another user's patch did not
  EXPECT_EQ(list[1]["owner"], "u-fake");
  EXPECT_EQ(list[1]["status"], "created");
  EXPECT_TRUE(list[1]["bodyText"].is_null());
  EXPECT_EQ(list[2]["deleted"], true);

  // A seed replaces a held id in its place; the control's patch sets any member.
  ASSERT_EQ(control("POST", "/_fake/recordings", R"([{"id":"a","owner":"s1","status":"failed"}])").status, 200);
  auto patched = control("PATCH", "/_fake/recordings/b", R"({"status":"transcribed","owner":"s2","whatever":1})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_EQ(Json::parse(patched.body)["owner"], "s2");
  list = listed();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "a");
  EXPECT_EQ(list[0]["status"], "failed");
  EXPECT_FALSE(list[0].contains("title"));
  auto b = send({"GET", "/v1/recordings/b"}, "S2");
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(Json::parse(b.body)["status"], "transcribed");
  EXPECT_EQ(Json::parse(b.body)["whatever"], 1);
  EXPECT_EQ(send({"GET", "/v1/recordings/b"}, "T").status, 404);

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
  EXPECT_EQ(listed(), list);

  // A reset forgets the meetings and the strict mode with them.
  ASSERT_EQ(control("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(listed(), Json::array());
  EXPECT_EQ(send({"PUT", audio_path("a", "?" + q), "x", {{"Content-Type", "audio/ogg"}}}).status, 200);
  EXPECT_EQ(held("a")["owner"], "u-fake");
}

}  // namespace
}  // namespace ulvo::upload::testing
