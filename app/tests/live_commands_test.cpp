// push_live and abandon_live as a page reaches them: through the bridge, on the fake backend, against the fake
// service on loopback; and upload_recording completing what they pushed.

#include <gtest/gtest.h>

#include <upload/testing/fake_service.hpp>
#include <upload/tests/loopback.hpp>
#include <upload/tests/temp_dir.hpp>

#include "app/tests/harness.hpp"
#include "app/upload_commands.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;
using testing::rejection;
using upload::testing::FakeService;

std::string random_text(std::size_t size) {
  return upload::testing::as_string(upload::testing::random_bytes(size, 5));
}

// Follows one recording from the live push to the finished upload. The push leaves two stretches
// with the service and marks the recording live; the upload then builds on them and clears the
// mark.
TEST(LiveCommands, APushThenTheUploadCompletesFromTheStretches) {
  auto fake = FakeService::start({});
  ASSERT_TRUE(fake);
  upload::testing::TempDir dir;
  const std::string bytes = random_text(1'500'000);
  auto path = dir.write("recordings/r1.ogg", bytes);
  // The push gets the address with a slash at its end and the upload below gets it without one;
  // both must reach the same service routes.
  const shell::Json live = {{"apiBase", fake->url() + "/"}, {"token", "T"}, {"recordingId", "r1"},
                            {"path", path.string()}};

  AppHarness h;
  h.run([&](shell::AppHandle app) {
    auto pushed = h.call("push_live", shell::Json{{"req", live}}.dump());
    ASSERT_TRUE(pushed.ok) << pushed.value.dump();
    // Compared as text, so the order of the keys is checked as well. All 1,500,000 bytes went out
    // in two stretches, with nothing held before.
    EXPECT_EQ(pushed.value.dump(), R"({"sent":2,"held":1500000,"before":0,"reach":1500000,"failed":null})");
    EXPECT_TRUE(app.state<UploadSetup>().live->recordings.is_live("r1"));

    shell::Json req = {{"apiBase", fake->url()}, {"token", "T"},       {"recordingId", "r1"},
                       {"path", path.string()},  {"interruptions", 0}, {"client", "c"}};
    auto uploaded = h.call("upload_recording", shell::Json{{"req", req}}.dump());
    ASSERT_TRUE(uploaded.ok) << uploaded.value.dump();
    EXPECT_EQ(uploaded.value.dump(), R"({"bytes":1500000,"status":"uploaded"})");
    EXPECT_FALSE(app.state<UploadSetup>().live->recordings.is_live("r1"));
  });
  // The first three requests belong to the push, the last three to the upload. Only one of the two
  // pushed chunks is sent again, so the upload reuses the other.
  std::vector<std::string> routes;
  for (const auto& entry : fake->log()) routes.push_back(entry.method + " " + entry.route);
  // Without a mime the recording counts as MP4: the chunk that holds its head goes again before the join.
  EXPECT_EQ(routes, (std::vector<std::string>{"POST chunks-open", "PUT chunk-put", "PUT chunk-put",
                                              "POST chunks-open", "PUT chunk-put", "POST join"}));
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  // Compared inside `EXPECT_TRUE`, which keeps a failure from printing both 1.5 MB texts.
  EXPECT_TRUE(stored->bytes == bytes);
  fake->stop();
}

TEST(LiveCommands, AbandoningForgetsAndDropsTheStreams) {
  auto fake = FakeService::start({});
  ASSERT_TRUE(fake);
  upload::testing::TempDir dir;
  auto path = dir.write("recordings/r1.ogg", "ogg bytes");
  const shell::Json live = {{"apiBase", fake->url()}, {"token", "T"}, {"recordingId", "r1"},
                            {"path", path.string()}, {"lang", "de"}};
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    ASSERT_TRUE(h.call("push_live", shell::Json{{"req", live}}.dump()).ok);
    shell::Json given_up = live;
    // Abandoning must therefore work from the recording's id and the service's data, without
    // needing the file.
    given_up["path"] = "";  // the page sends no path
    auto dropped = h.call("abandon_live", shell::Json{{"req", given_up}}.dump());
    ASSERT_TRUE(dropped.ok) << dropped.value.dump();
    EXPECT_TRUE(dropped.value.is_null());
    EXPECT_FALSE(app.state<UploadSetup>().live->recordings.is_live("r1"));
  });
  // The mark in the application and the stream at the service have to go together; this checks the
  // service's side.
  EXPECT_FALSE(fake->stream("r1", 0));
  fake->stop();
}

TEST(LiveCommands, ArgumentsThePageGotWrongAreRefusedBeforeTheLock) {
  // A list is read by position, and this one has four values where the request has five fields, so
  // it is refused for its length.
  const std::string four = R"({"req":["a","T","r1","/p"]})";
  struct Case {
    const char* cmd;
    std::string args;
    std::string text;  // the whole rejection, or a part of it when `part`
    bool part;
  } cases[] = {
      {"push_live", "{}", "invalid args `req` for command `push_live`: command push_live missing required key req", false},
      {"push_live", four, "struct LiveRequest with 5 elements", true},
      {"abandon_live", "{}",
       "invalid args `req` for command `abandon_live`: command abandon_live missing required key req", false},
      {"abandon_live", four, "struct LiveRequest with 5 elements", true},
  };
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    // A push holds the lock: a request that cannot be read is still answered, at once.
    auto holder = app.state<UploadSetup>().live->lock.acquire();
    // The lock stays held through the whole loop. A command that took the lock before reading its
    // arguments would wait here and leave the call without its rejection.
    for (const Case& c : cases) {
      std::string text = rejection(h.call(c.cmd, c.args));
      if (c.part) {
        // The middle of the message and its start are checked separately, which leaves the wording
        // between them open.
        EXPECT_NE(text.find(c.text), std::string::npos) << text;
        EXPECT_TRUE(text.starts_with(std::string("invalid args `req` for command `") + c.cmd + "`: ")) << text;
      } else {
        EXPECT_EQ(text, c.text);
      }
    }
  });
}

}  // namespace
}  // namespace ulvo::app
