// upload_recording and discard_local as a page reaches them: through the bridge, on the fake backend, against
// the fake service on loopback.

#include <gtest/gtest.h>

#include <upload/testing/fake_service.hpp>
#include <upload/tests/loopback.hpp>
#include <upload/tests/temp_dir.hpp>

#include "app/app_stop.hpp"
#include "app/tests/harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;
using testing::rejection;
using upload::testing::FakeService;

// The same size gives the text that is sent and later compared with what the service stored, so
// one string serves as both input and expected value.
std::string random_text(std::size_t size) {
  return upload::testing::as_string(upload::testing::random_bytes(size, 3));
}

TEST(UploadCommands, APageGetsTheProgressThenTheResult) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  auto fake = FakeService::start({});
  ASSERT_TRUE(fake);
  upload::testing::FakeConfig config;
  // With both limits at 1 MiB, the 2,621,440 bytes (2.5 MiB) below exceed the single put and go up
  // as parts of 1 MiB, 1 MiB and 0.5 MiB. That is why the expected `sent` values step through
  // 1048576, 2097152 and 2621440.
  config.part_size = MiB;
  config.single_put_limit = MiB;
  fake->configure(config);
  upload::testing::TempDir dir;
  const std::string bytes = random_text(2'621'440);
  auto path = dir.write("recordings/r1.ogg", bytes);

  AppHarness h;
  h.run([&](shell::AppHandle) {
    // Listening has to come before the upload: the first event, with `sent` at 0, would otherwise
    // be missed, and the first "answer" in the list below belongs to this call.
    h.listen("ulvo://upload-reach", 7);
    shell::Json req = {{"apiBase", fake->url()}, {"token", "T"},         {"recordingId", "r1"},
                       {"path", path.string()},  {"interruptions", 0},   {"mime", "audio/ogg"},
                       {"client", "{}"},         {"lang", "en"}};
    auto got = h.call("upload_recording", shell::Json{{"req", req}}.dump());
    ASSERT_TRUE(got.ok) << got.value.dump();
    // The comparison is on serialized text, so key order and spacing count too.
    EXPECT_EQ(got.value.dump(), R"({"bytes":2621440,"status":"uploaded"})");

    std::vector<std::string> seen;
    // `value` with a default lets a message without a `kind` be passed over; messages of other
    // kinds are left out of the sequence.
    for (const auto& m : h.fake().page("main")->messages()) {
      if (m.value("kind", "") == "answer") seen.push_back("answer");
      if (m.value("kind", "") == "event") seen.push_back(m["event"]["payload"].dump());
    }
    // The listen call's answer, the events in order, then the upload's answer.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "answer", R"({"recordingId":"r1","sent":0,"total":2621440})",
                        R"({"recordingId":"r1","sent":1048576,"total":2621440})",
                        R"({"recordingId":"r1","sent":2097152,"total":2621440})",
                        R"({"recordingId":"r1","sent":2621440,"total":2621440})", "answer"}));
  });
  auto stored = fake->audio("r1", 0);
  ASSERT_TRUE(stored);
  // A plain boolean check keeps a failure from printing two strings of 2.5 MiB.
  EXPECT_TRUE(stored->bytes == bytes);
  fake->stop();
}

TEST(UploadCommands, ArgumentsThePageGotWrong) {
  // A request may also come as an array, where position stands for the field name. `nine` holds
  // nine elements, one short of the ten wanted; `ten` holds eleven, one too many.
  const std::string nine = R"({"req":["a","T","r1","/p",null,null,0,null,"{}"]})";
  const std::string ten = R"({"req":["a","T","r1","/p",null,null,0,null,"{}",null,1]})";
  struct Case {
    const char* cmd;
    std::string args;
    std::string text;  // the whole rejection, or its start when `prefix`
    bool prefix;
  } cases[] = {
      {"upload_recording", "{}",
       "invalid args `req` for command `upload_recording`: command upload_recording missing required key req", false},
      {"upload_recording", nine, "invalid args `req` for command `upload_recording`: ", true},
      {"discard_local", R"({"path":5})",
       "invalid args `path` for command `discard_local`: expected a string, found a number", false},
      {"discard_local", "{}",
       "invalid args `path` for command `discard_local`: command discard_local missing required key path", false},
  };
  AppHarness h;
  h.run([&](shell::AppHandle) {
    for (const Case& c : cases) {
      std::string text = rejection(h.call(c.cmd, c.args));
      // For the array case only the start is compared here; the part that states the expected
      // element count is searched for after the loop.
      if (c.prefix) {
        EXPECT_TRUE(text.starts_with(c.text)) << text;
      } else {
        EXPECT_EQ(text, c.text);
      }
    }
    EXPECT_NE(rejection(h.call("upload_recording", nine)).find("struct UploadRequest with 10 elements"),
              std::string::npos);
    EXPECT_NE(rejection(h.call("upload_recording", ten)).find("struct UploadRequest with 10 elements"),
              std::string::npos);
  });
}

TEST(UploadCommands, DiscardRemovesThePiecesThenTheFile) {
  upload::testing::TempDir dir;
  auto path = dir.write("recordings/m1.ogg", "ogg");
  // The pieces of recordings/m1.ogg lie in recordings/segments/m1, a directory named after the
  // file without its extension; discard_local is given only the file's path and must find them
  // from it.
  dir.write("recordings/segments/m1/1.m4a", "piece");
  AppHarness h;
  h.run([&](shell::AppHandle) {
    shell::Json args = {{"path", path.string()}};
    auto got = h.call("discard_local", args.dump());
    ASSERT_TRUE(got.ok) << got.value.dump();
    EXPECT_TRUE(got.value.is_null());
  });
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "recordings/segments/m1"));
  // The parent directory must survive, since it is not specific to this recording.
  EXPECT_TRUE(std::filesystem::exists(dir.path() / "recordings/segments"));
}

// Quitting trips the application's stop before the task pool is joined, so that a running upload ends.
TEST(UploadCommands, TheExitTripsTheApplicationStop) {
  // Declared outside the run so that it can be asked after the harness has finished; a stop_token
  // shares ownership of its stop state, so it stays valid even if the source is gone.
  std::stop_token token;
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    token = app.state<AppStop>().token();
    EXPECT_FALSE(token.stop_requested());
  });
  EXPECT_TRUE(token.stop_requested());
}

}  // namespace
}  // namespace ulvo::app
