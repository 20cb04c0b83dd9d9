// What a start keeps of its payload for the backend, the report and every rebuild, and when its instants
// are taken.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "core_rig.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using fake::StartOutcome;

// One payload and the three places its choices must show up: the backend's request, the answer to
// the start, and the report.
struct StartCase {
  const char* name;
  StartRequest start;
  // When absent, nothing is scripted and the fake backend starts in its default way, with the
  // devices in fake_devices_json.
  std::optional<StartOutcome> backend_start;
  std::string request;  // what the backend was asked for, as "source mic output channels"
  std::string answer;   // the start's JSON, without its path
  std::string source;   // the report's
};

// The defaults leave both channels on, so a case names them only to turn one off. Fields not set
// here, such as meeting_id, keep StartRequest's own defaults.
StartRequest with(std::optional<std::string> source, std::optional<std::string> mic, std::optional<std::string> output,
                  bool microphone = true, bool system = true) {
  StartRequest r;
  r.source_id = std::move(source);
  r.mic_uid = std::move(mic);
  r.output_uid = std::move(output);
  r.microphone = microphone;
  r.system = system;
  return r;
}

// The quotes keep an empty id apart from a missing one: "" against absent. The cases for empty ids
// rest on that difference.
std::string text_of(const std::optional<std::string>& s) { return s ? "\"" + *s + "\"" : "absent"; }

// Puts a request on one line so that a mismatch shows whole. The microphone off and the system
// sound on, with nothing chosen, gives "absent absent absent -+sys".
std::string describe(const CaptureRequest& r) {
  return text_of(r.source_id) + " " + text_of(r.mic_uid) + " " + text_of(r.output_uid) + " " +
         (r.microphone ? "mic" : "-") + (r.system ? "+sys" : "+-");
}

// A piece of an object, without the outer braces, which each case adds. It must stay above the
// table: objects in one source file are initialized from top to bottom, and the table's strings
// are built from it.
const std::string fake_devices_json =
    R"("devices":{"mic":"Fake Microphone","output":"Fake Output","micFellBack":false,"outputFellBack":false})";

// An empty source id and an empty device id are treated differently: the source reaches the
// backend and the report as "", while the device ids turn into absent. In the last case the
// microphone did not come up, so the answer says false, yet the request still asks for both
// channels, and so must the rebuild.
const StartCase cases[] = {
    {"NothingChosen", with(std::nullopt, std::nullopt, std::nullopt), std::nullopt, "absent absent absent mic+sys",
     "{" + fake_devices_json + R"(,"microphone":true,"system":true})", "system"},
    {"AProcessId", with("4242", std::nullopt, std::nullopt), std::nullopt, "\"4242\" absent absent mic+sys",
     "{" + fake_devices_json + R"(,"microphone":true,"system":true})", "4242"},
    {"AnEmptySourceIdIsKeptAsGiven", with("", std::nullopt, std::nullopt), std::nullopt, "\"\" absent absent mic+sys",
     "{" + fake_devices_json + R"(,"microphone":true,"system":true})", ""},
    {"EmptyDeviceIdsAreTheDefaults", with(std::nullopt, "", ""), std::nullopt, "absent absent absent mic+sys",
     "{" + fake_devices_json + R"(,"microphone":true,"system":true})", "system"},
    {"ChosenDevices", with(std::nullopt, "usb-1", "hdmi-2"), std::nullopt, "absent \"usb-1\" \"hdmi-2\" mic+sys",
     "{" + fake_devices_json + R"(,"microphone":true,"system":true})", "system"},
    {"TheMicrophoneOff", with(std::nullopt, std::nullopt, std::nullopt, false, true), std::nullopt,
     "absent absent absent -+sys", "{" + fake_devices_json + R"(,"microphone":false,"system":true})", "system"},
    {"AChannelThatDidNotComeUp", with(std::nullopt, std::nullopt, std::nullopt),
     StartOutcome::succeed(DevicesInUse{"", "Speakers", false, false}, false), "absent absent absent mic+sys",
     R"({"devices":{"mic":"","output":"Speakers","micFellBack":false,"outputFellBack":false},"microphone":false,"system":true})",
     "system"},
};

// gtest finds this by argument-dependent lookup, so it must stay in StartCase's namespace. Without
// it a failing case would be printed as raw bytes.
void PrintTo(const StartCase& c, std::ostream* out) { *out << c.name; }

class Start : public ::testing::TestWithParam<StartCase> {};

TEST_P(Start, KeepsWhatThePayloadChose) {
  const StartCase& c = GetParam();
  CoreRig rig;
  if (c.backend_start) rig.backend->script_start(*c.backend_start);
  const auto started = rig.core->start_capture(c.start);
  ASSERT_TRUE(started) << started.error().text();
  auto answer = to_json(*started);
  EXPECT_EQ(answer["path"], (rig.recordings() / "1734000000123.ogg").string());
  // The path holds the rig's own directory, so it is checked on its own above and taken out before
  // the text comparison.
  answer.erase("path");
  EXPECT_EQ(answer.dump(), c.answer);

  // A rebuild asks for the same again.
  rig.clock->set(4);
  // No audio was fed, so at 4 s the capture has been quiet for longer than the 3 s that count as a
  // stall, and a single tick is enough to rebuild it.
  rig.core->watchdog_tick();
  const auto requests = rig.backend->requests();
  // Must be fatal, since the lines below index both requests.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(describe(requests[0]), c.request);
  EXPECT_EQ(describe(requests[1]), c.request);

  const auto report = rig.core->stop_capture();
  ASSERT_TRUE(report) << report.error().text();
  EXPECT_EQ(report->source, c.source);
  // The channels are those of the run last started.
  EXPECT_EQ(report->microphone, rig.backend->last_run()->microphone());
  EXPECT_EQ(report->system, rig.backend->last_run()->system());
}

INSTANTIATE_TEST_SUITE_P(Table, Start, ::testing::ValuesIn(cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The backend may take a while to start; the recording's time begins once it has, while the file keeps the
// name of the moment the start was asked for.
TEST(StartInstants, TakenOnceTheBackendHasStarted) {
  CoreRig rig;
  rig.backend->script_start(StartOutcome::hold());
  // Stays empty until the starter thread fills it, and is read only after the join, so it needs no
  // lock.
  std::optional<std::expected<CaptureStarted, CaptureError>> started;
  // The scripted hold blocks the start until release_held, so it needs a thread of its own while
  // this one moves the clock.
  std::thread starter([&] { started = rig.core->start_capture({}); });
  // Kept for later instead of asserted here: a fatal failure would leave the test with starter
  // still joinable, and destroying such a thread ends the whole process.
  const bool held = rig.backend->wait_until_held(std::chrono::seconds(10));
  rig.clock->set(0.8);
  rig.backend->release_held();
  starter.join();
  ASSERT_TRUE(held);
  ASSERT_TRUE(started && *started);
  EXPECT_EQ((*started)->path.filename(), "1734000000123.ogg");

  const auto fields = rig.recording_fields();
  // The clock stood at 0 when the start was asked for and at 0.8 when the backend let go, so 0.8
  // shows that progress counts from the later instant.
  EXPECT_EQ(fields["progressAt"], 0.8);
  EXPECT_EQ(fields["generation"], 1);
  rig.clock->set(1.8);
  const auto status = rig.core->capture_status();
  // 1.8 - 0.8 = 1.0; counted from the request it would be 1.8.
  EXPECT_DOUBLE_EQ(status.elapsed_sec, 1.0);
  EXPECT_FALSE(status.stalled);
  EXPECT_EQ(status.started_at, 1734000000123u);
}

}  // namespace
}  // namespace capture
