// The watchdog on the fake clock: the back-off of a dead capture, what holds it back, a device switch, a
// replacement run that arrives after the recording moved on, a rebuild that fails, device names that move,
// and a broken mixer. Every line it writes is checked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_script.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using fake::StartOutcome;
using fake::tone;

// Drives the periodic tick that replaces a dead capture run and checks the resulting state, the
// runs started and stopped, and the log. Most rows let the audio end at 1 s, poll once to note
// that progress, and tick at 4.5 s, when more than 3 s have passed. A held tick stops halfway,
// with the old run stopped and the new one not yet arrived, so that a stop, a new start or a
// device choice can be slipped in before the release delivers the replacement. The state then
// shows whether the late run was adopted or stopped.
constexpr double mic_hz = 440;
// No row here checks a level, so pitch and loudness do not matter. What counts is when each tone
// begins and ends, since that decides whether the written time still grows.
constexpr double sys_hz = 1000;

// The seconds are passed as text because the log is compared character by character, with one
// decimal. They count from the last progress and not from the last rebuild: after progress at 1 s,
// the tick at 4.5 s says 3.5 with attempt 1, and the one at 5.5 s says 4.5 with attempt 2.
std::string stall_line(const char* seconds, int attempt) {
  return std::string("capture has delivered nothing for ") + seconds + "s — rebuilding it (attempt " +
         std::to_string(attempt) + ")";
}
// Callers pass each id just as the log shows it: in quotes with escapes, or the bare word None
// when no device was chosen. An id with a quote, a backslash and a newline appears with the first
// two escaped and the newline turned into a space, which keeps the entry on one line. The run of
// 18 spaces belongs to the compared text.
std::string switch_line(const std::string& mic, const std::string& output) {
  return "a device was chosen while the meeting was running — rebuilding onto it" + std::string(18, ' ') + "(mic " +
         mic + ", output " + output + ")";
}
// Must stay above the scenarios: dead_feed_log reads it while that table is being initialized, and
// objects in one source file are initialized from top to bottom. Below the table it would be read
// before it was constructed.
const std::string rebuilt = "capture rebuilt: mic=true, system=true";

// The output name has a default so that a row can move the microphone alone: going from A to B
// then counts one device change, although the log line names both outputs. An empty microphone
// name stands for a channel that did not open, and A to empty and back to A counts none.
DevicesInUse named(std::string mic, std::string output = "Fake Output") {
  return DevicesInUse{std::move(mic), std::move(output), false, false};
}

// Gives the first recording an id of its own, so that the row which starts m-2 during a rebuild
// has two distinct meetings. The late replacement belongs to m-1 and must not touch the state of
// m-2.
StartRequest meeting(std::string id) {
  StartRequest r;
  r.meeting_id = std::move(id);
  return r;
}

// A recording whose audio ends at 1 s, polled then, so that it stalls from 4 s on.
const std::vector<fake::Segment> mic_first_second = {tone(0, 1, mic_hz)};
// Ends together with the microphone's tone, and has to: a recording in which one channel still
// grows is not stalled, so a longer tone here would keep the watchdog from acting.
const std::vector<fake::Segment> sys_first_second = {tone(0, 1, sys_hz)};
// Progress is dated by the poll that sees it, not by the audio. Without this step nothing would
// have noted the first second before the tick at 4.5 s, and the expected 3.5 s would not come out.
const Step poll_at_1{.at = 1, .what = Do::Status};

// Builds the log of a capture that never delivers. Progress stays at 0, so the seconds equal the
// clock. Ticks come every 0.5 s and the one at 3 s is not yet over the limit, so the first rebuild
// is at 3.5; adding 1, 2, 4, 8, 16 and 16 gives 4.5, 6.5, 10.5, 18.5, 34.5 and 50.5. The next
// would be due at 66.5, after the row's last tick.
std::vector<std::string> dead_feed_log() {
  std::vector<std::string> lines;
  int attempt = 0;
  for (const char* at : {"3.5", "4.5", "6.5", "10.5", "18.5", "34.5", "50.5"}) {
    lines.push_back(stall_line(at, ++attempt));
    lines.push_back(rebuilt);
  }
  // Fourteen lines in seven pairs. Each rebuild succeeds, yet the attempt number keeps rising,
  // because only new audio resets it and a successful start does not.
  return lines;
}

// Starts and runs are counted apart: a start that fails or is still held raises the first but adds
// no run. A held run gets its number on release, so when m-2 starts meanwhile it is run 1 and the
// late replacement is run 2. A failed rebuild also sets the time the back-off counts from: after
// 4.5 s the tick at 5 s is too early for the 1 s wait and starts nothing. A device switch raises
// neither restarts nor attempts, and it goes first when a stall is due in the same tick.
const Scenario scenarios[] = {
    {.name = "a dead capture is rebuilt at once, then 1, 2, 4, 8, 16 and 16 s apart",
     .steps = steps({every(0.5, 51, 0.5, Do::Tick),
                     {{.at = 51, .what = Do::Nothing,
                       .expect = {{"/recording/restarts", 7},
                                  {"/recording/attempts", 7},
                                  {"/recording/lastRebuildAt", 50.5},
                                  {"/recording/progressAt", 0},
                                  {"/recording/hasThreads", true},
                                  {"/runCount", 8},
                                  {"/runs/6/stopped", true},
                                  {"/runs/7/stopped", false}}}}}),
     .log = dead_feed_log()},

    {.name = "a paused recording is rebuilt neither for a stall nor for a chosen device",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = steps({{poll_at_1,
                      {.at = 1, .what = Do::Pause},
                      {.at = 2, .what = Do::Choose, .text = "mic", .uid = "usb-1", .expect = {{"/answer", true}}}},
                     every(2.5, 60, 0.5, Do::Tick),
                     {{.at = 60, .what = Do::Nothing,
                       .expect = {{"/runCount", 1}, {"/recording/restarts", 0}, {"/recording/micSwitchPending", true}}}}})},

    {.name = "after the tray's stop nothing is rebuilt",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = steps({{poll_at_1,
                      {.at = 1, .what = Do::TrayStop},
                      {.at = 2, .what = Do::Choose, .text = "output", .uid = "hdmi-2", .expect = {{"/answer", true}}}},
                     every(2.5, 30, 0.5, Do::Tick),
                     {{.at = 30, .what = Do::Nothing, .expect = {{"/runCount", 1}, {"/recording/restarts", 0}}}}})},

    {.name = "a chosen device is switched to without counting a restart or a device change",
     .mic = {tone(0, 10, mic_hz)},
     .system = {tone(0, 10, sys_hz)},
     .steps = {{.at = 1, .what = Do::Choose, .text = "mic", .uid = "usb-1",
                .expect = {{"/answer", true}, {"/recording/micSwitchPending", true}}},
               {.at = 1.5, .what = Do::HeldTick, .next_start = StartOutcome::succeed(named("USB Microphone")),
                .expect = {{"/answer", true},
                           {"/recording/rebuilding", true},
                           {"/recording/lastRebuildAt", nullptr},
                           {"/recording/micSwitchPending", false},
                           {"/runs/0/stopped", true}}},
               {.at = 1.5, .what = Do::Release,
                .expect = {{"/recording/rebuilding", false},
                           {"/recording/lastRebuildAt", 1.5},
                           {"/recording/micUidInUse", "usb-1"},
                           {"/recording/outputUidInUse", nullptr},
                           {"/recording/restarts", 0},
                           {"/recording/attempts", 0},
                           {"/recording/deviceChanges", 0},
                           {"/recording/devices/mic", "USB Microphone"},
                           {"/runs/1/micUid", "usb-1"},
                           {"/runs/1/stopped", false}}},
               {.at = 3, .what = Do::Tick, .expect = {{"/runCount", 2}}}},
     .log = {switch_line("\"usb-1\"", "None"), rebuilt}},

    {.name = "a chosen device comes before a stall, and its id stays on one line of the log",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::Choose, .text = "output", .uid = "out\"put\\2\n"},
               {.at = 4.5, .what = Do::Tick,
                .expect = {{"/recording/restarts", 0},
                           {"/recording/attempts", 0},
                           {"/recording/outputUidInUse", "out\"put\\2\n"},
                           {"/runs/1/outputUid", "out\"put\\2\n"}}}},
     .log = {switch_line("None", R"("out\"put\\2 ")"), rebuilt}},

    {.name = "a stop while the replacement starts leaves the replacement stopped",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::HeldTick,
                .expect = {{"/recording/rebuilding", true}, {"/recording/restarts", 1}, {"/recording/hasThreads", false}}},
               {.at = 4.5, .what = Do::Stop, .expect = {{"/answer/restarts", 1}, {"/answer/wallClockSec", 4.5}}},
               {.at = 4.5, .what = Do::Release,
                .expect = {{"/open", false}, {"/runCount", 2}, {"/runs/0/stopped", true}, {"/runs/1/stopped", true}}}},
     .log = {stall_line("3.5", 1), "the recording ended while capture was being rebuilt"}},

    {.name = "the tray's stop while the replacement starts keeps no threads, and the stop still reports",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::HeldTick},
               {.at = 4.5, .what = Do::TrayStop},
               {.at = 4.5, .what = Do::Release,
                .expect = {{"/recording/pendingStop", true},
                           {"/recording/rebuilding", false},
                           {"/recording/hasThreads", false},
                           {"/runs/1/stopped", true}}},
               {.at = 6, .what = Do::Tick, .expect = {{"/runCount", 2}}},
               {.at = 6, .what = Do::Stop,
                .expect = {{"/answer/wallClockSec", 4.5}, {"/answer/restarts", 1}, {"/answer/fileDurationSec", 1}}}},
     .log = {stall_line("3.5", 1), "a replacement capture arrived after Спри"}},

    {.name = "a replacement that arrives after the next recording started is stopped, and leaves that one alone",
     .start = meeting("m-1"),
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::HeldTick},
               {.at = 4.5, .what = Do::Stop},
               {.at = 4.5, .what = Do::Start, .text = "m-2", .expect = {{"/answer", {{"file", "m-2.ogg"}}}}},
               {.at = 4.5, .what = Do::Release,
                .expect = {{"/recording/generation", 2},
                           {"/recording/hasThreads", true},
                           {"/recording/restarts", 0},
                           {"/runCount", 3},
                           {"/runs/1/stopped", false},
                           {"/runs/2/stopped", true}}}},
     .log = {stall_line("3.5", 1), "a replacement capture arrived after its meeting had ended"}},

    {.name = "a device chosen during a rebuild waits for the next tick",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::HeldTick},
               {.at = 4.5, .what = Do::Choose, .text = "mic", .uid = "usb-1", .expect = {{"/answer", true}}},
               {.at = 4.5, .what = Do::Tick, .expect = {{"/starts", 2}}},
               {.at = 4.5, .what = Do::Release, .expect = {{"/recording/micUidInUse", nullptr}}},
               {.at = 5, .what = Do::Tick,
                .expect = {{"/starts", 3}, {"/recording/micUidInUse", "usb-1"}, {"/recording/restarts", 1}}}},
     .log = {stall_line("3.5", 1), rebuilt, switch_line("\"usb-1\"", "None"), rebuilt}},

    {.name = "a rebuild that fails is logged on one line and reported",
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::Tick,
                .next_start = StartOutcome::fail(CaptureError{CaptureError::Kind::Device, "device gone\r\nfor good"}),
                .expect = {{"/recording/lastRestartError", "device gone\r\nfor good"},
                           {"/recording/hasThreads", false},
                           {"/recording/rebuilding", false},
                           {"/recording/lastRebuildAt", 4.5},
                           {"/runs/0/stopped", true}}},
               {.at = 5, .what = Do::Tick, .expect = {{"/starts", 2}}},
               {.at = 5, .what = Do::Stop, .expect = {{"/answer/lastRestartError", "device gone\r\nfor good"}}}},
     .log = {stall_line("3.5", 1), "capture would not rebuild: device gone  for good"}},

    {.name = "a stall rebuild onto another device counts one device change",
     .first_start = StartOutcome::succeed(named("A")),
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::Tick, .next_start = StartOutcome::succeed(named("B")),
                .expect = {{"/recording/deviceChanges", 1}, {"/recording/devices/mic", "B"}}},
               {.at = 5, .what = Do::Stop, .expect = {{"/answer/deviceChanges", 1}}}},
     .log = {stall_line("3.5", 1), "the devices moved: mic A -> B, output Fake Output -> Fake Output", rebuilt}},

    {.name = "a channel that did not open is no device change, coming or going",
     .first_start = StartOutcome::succeed(named("A")),
     .mic = mic_first_second,
     .system = sys_first_second,
     .steps = {poll_at_1,
               {.at = 4.5, .what = Do::Tick, .next_start = StartOutcome::succeed(named(""), false),
                .expect = {{"/recording/microphone", false}, {"/recording/devices/mic", ""}}},
               {.at = 5.5, .what = Do::Tick, .next_start = StartOutcome::succeed(named("A")),
                .expect = {{"/recording/microphone", true}, {"/recording/devices/mic", "A"}}},
               {.at = 6, .what = Do::Stop, .expect = {{"/answer/deviceChanges", 0}, {"/answer/restarts", 2}}}},
     .log = {stall_line("3.5", 1), "capture rebuilt: mic=false, system=true", stall_line("4.5", 2), rebuilt}},

    {.name = "a broken mixer still gets its run replaced",
     .mic = {tone(0, 10, mic_hz)},
     .system = {tone(0, 10, sys_hz)},
     .steps = {poll_at_1,
               {.at = 1, .what = Do::BreakMixer},
               {.at = 4.5, .what = Do::Tick,
                .expect = {{"/recording/restarts", 1},
                           {"/recording/hasThreads", true},
                           {"/runCount", 2},
                           {"/runs/0/stopped", true},
                           {"/runs/1/stopped", false}}},
               {.at = 5, .what = Do::Stop, .expect = {{"/answer", {{"error", "mixer lock was poisoned"}}}}}},
     .log = {"the mixer failed while locked (a test broke it); its audio is dropped from now on", stall_line("3.5", 1),
             rebuilt}},
};

// Empty on purpose of sharing nothing: no row can see the clock, runs or log of another through
// the fixture.
class Watchdog : public ::testing::TestWithParam<Scenario> {};

// The whole check lies in play, which takes the row's steps in the order written. Steps at the
// same time are common here, such as a held tick, a stop and a release all at 4.5 s, so their
// order in the list is what defines the race being tested.
TEST_P(Watchdog, Scenario) { play(GetParam()); }

// The sentence naming a row becomes the last part of the test's full name, after
// Table/Watchdog.Scenario, and can be used to filter for a single row. Renaming a row therefore
// renames its test.
INSTANTIATE_TEST_SUITE_P(Table, Watchdog, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace capture
