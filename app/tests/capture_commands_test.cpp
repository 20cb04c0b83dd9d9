// The capture plug-in as the page meets it: its nine names, answered on the task pool; the argument texts;
// the exact JSON of a start and of the idle status. The linked audio backend is the paced fake.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <capture/plugin/capture_plugin.hpp>

#include "harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;
using testing::rejection;

// Where the test's recordings go: the XDG_DATA_HOME the ctest gives, under the application's identifier.
std::filesystem::path recordings_folder(const shell::AppHandle& app) {
  auto dir = app.app_local_data_dir();
  EXPECT_TRUE(dir) << (dir ? "" : dir.error().text);
  return dir ? *dir / "recordings" : std::filesystem::path();
}

struct NamedCall {
  const char* name;
  const char* args;
};

TEST(CaptureCommands, EachNameAnswersOnlyWhenItsTaskRuns) {
  const NamedCall calls[] = {
      {"capture_status", "{}"},  {"list_devices", "{}"},   {"list_sources", "{}"},
      {"pause_capture", "{}"},   {"resume_capture", "{}"}, {"choose_device", R"({"which":"mic"})"},
      {"discard_local", R"({"path":"/nonexistent/ulvo-test.ogg"})"},
      {"stop_capture", "{}"},    {"start_capture", R"({"payload":{"microphone":false,"system":false}})"},
  };
  AppHarness h;
  h.run([&](shell::AppHandle) {
    for (const NamedCall& call : calls) {
      const std::string command = std::string("plugin:capture|") + call.name;
      auto id = h.invoke(command, call.args);
      EXPECT_FALSE(h.answer(id).has_value()) << call.name << " answered before its task ran";
      h.fake().settle();
      EXPECT_TRUE(h.answer(id).has_value()) << call.name;
    }
  });
}

// Near-misses of the nine names, let through the authority so that the plug-in's own comparison is what
// refuses them: the shell then answers that no handler took the command.
constexpr shell::AuthorityEntry near_misses[] = {
    {"plugin:capture|Stop_capture", shell::Grant::main},
    {"plugin:capture|capture_status ", shell::Grant::main},
    {"plugin:capture|discard-local", shell::Grant::main},
    {"plugin:capture|start-capture", shell::Grant::main},
};

TEST(CaptureCommands, NamesAreComparedExactly) {
  AppHarness h(make_builder(), [](shell::Context& context) { context.authority = near_misses; });
  h.run([&](shell::AppHandle app) {
    for (const auto& entry : near_misses) {
      const std::string command(entry.key);
      EXPECT_EQ(rejection(h.call(command)), "Command " + command + " not found");
    }
    EXPECT_FALSE(capture::is_recording(app));
  });
}

TEST(CaptureCommands, ArgumentsAreReadBeforeAnythingHappens) {
  // A data folder of this test's own (one test per process, set before any thread starts): a refused start
  // must leave it empty.
  char data_template[] = "/tmp/ulvo-capture-args-XXXXXX";
  ASSERT_TRUE(::mkdtemp(data_template));
  const std::filesystem::path data = data_template;
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    EXPECT_EQ(rejection(h.call("plugin:capture|start_capture", "{}")),
              "invalid args `payload` for command `start_capture`: command start_capture missing required key payload");
    EXPECT_EQ(rejection(h.call("plugin:capture|start_capture", R"({"payload":{"microphone":1}})")),
              "invalid args `payload` for command `start_capture`: `microphone` must be a boolean, not number");
    EXPECT_FALSE(capture::is_recording(app));
    EXPECT_TRUE(std::filesystem::is_empty(data));

    EXPECT_EQ(rejection(h.call("plugin:capture|choose_device", R"({"uid":"x"})")),
              "invalid args `which` for command `choose_device`: command choose_device missing required key which");
    EXPECT_EQ(rejection(h.call("plugin:capture|discard_local", R"({"path":7})")),
              "invalid args `path` for command `discard_local`: expected a string, found a number");

    // A null uid is an absent one; with nothing recording the answer is false.
    auto chosen = h.call("plugin:capture|choose_device", R"({"which":"mic","uid":null})");
    ASSERT_TRUE(chosen.ok) << chosen.value.dump();
    EXPECT_EQ(chosen.value, shell::Json(false));
    // Extra keys are ignored by the commands without arguments.
    auto status = h.call("plugin:capture|capture_status", R"({"extra":1})");
    EXPECT_TRUE(status.ok) << status.value.dump();
  });
  std::filesystem::remove_all(data);
}

TEST(CaptureCommands, AnswersCarryTheRecordsKeysInOrder) {
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    auto idle = h.call("plugin:capture|capture_status");
    ASSERT_TRUE(idle.ok);
    EXPECT_EQ(idle.value.dump(),
              R"({"recording":false,"paused":false,"elapsedSec":0.0,"writtenSec":0.0,"level":0.0,"stalled":false,)"
              R"("recovering":true,"pendingStop":false,"sources":{"mic":false,"sys":false,"micLive":false,)"
              R"("sysLive":false,"micSilent":false,"sysSilent":false,"micFaint":false},"devices":{"mic":"",)"
              R"("output":"","micFellBack":false,"outputFellBack":false}})");

    const std::string id = "capture-commands-" + std::to_string(::getpid());
    auto started = h.call("plugin:capture|start_capture", R"({"payload":{"meetingId":")" + id + R"("}})");
    ASSERT_TRUE(started.ok) << started.value.dump();
    const std::string path = (recordings_folder(app) / (id + ".ogg")).string();
    EXPECT_EQ(started.value.dump(), R"({"path":")" + path +
                                        R"(","devices":{"mic":"Fake Microphone","output":"Fake Output",)"
                                        R"("micFellBack":false,"outputFellBack":false},"microphone":true,"system":true})");
    EXPECT_TRUE(capture::is_recording(app));
    EXPECT_EQ(rejection(h.call("plugin:capture|start_capture", R"({"payload":{}})")), "a recording is already open");

    auto report = h.call("plugin:capture|stop_capture");
    ASSERT_TRUE(report.ok) << report.value.dump();
    EXPECT_EQ(report.value.size(), 26u);
    EXPECT_EQ(report.value["path"], path);
    EXPECT_EQ(report.value["mime"], "audio/ogg");
    EXPECT_FALSE(capture::is_recording(app));
    EXPECT_EQ(rejection(h.call("plugin:capture|stop_capture")), "nothing is recording");

    EXPECT_TRUE(h.call("plugin:capture|discard_local", R"({"path":")" + path + R"("})").ok);
    EXPECT_FALSE(std::filesystem::exists(path));
  });
}

}  // namespace
}  // namespace ulvo::app
