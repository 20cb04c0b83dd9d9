// Pause, resume, the tray's stop and the stop, in sequences: what each call answers and what the report
// makes of the time between them. The clock is exact, so every second is checked to the nanosecond.
#include <gtest/gtest.h>

#include "core_script.hpp"

namespace capture {
namespace {

using namespace capture::testing;

// The answer expected of pause, resume and stop when no recording is open: an object with the
// single key error.
const nlohmann::ordered_json nothing_recording = {{"error", "nothing is recording"}};

// The whole status when no recording is open, compared as one value so that a field left over from
// an earlier recording shows up. It is expected both where nothing was ever opened and after a
// finished stop. Note that recovering is true here although nothing runs, and that the device
// names are empty strings, not nulls.
const nlohmann::ordered_json idle_status = nlohmann::ordered_json::parse(R"({
  "recording": false, "paused": false, "elapsedSec": 0, "writtenSec": 0, "level": 0, "stalled": false,
  "recovering": true, "pendingStop": false,
  "sources": {"mic": false, "sys": false, "micLive": false, "sysLive": false, "micSilent": false,
              "sysSilent": false, "micFaint": false},
  "devices": {"mic": "", "output": "", "micFellBack": false, "outputFellBack": false}})");

// The keys of expect are JSON pointers: /answer is what the call gave, /recording the open
// recording, /runs/0 the first backend run. In the first scenario the pause at 1 s stands and the
// one at 2 s is ignored, so the resume at 3 s books 2 s of pause and the stop at 4 s reports 4 - 2
// = 2 s of wall clock. The tray's stop freezes the count: pressed at 2 s and stopped at 5 s, the
// report says 2 s and no pause, and the run has had two stop calls, one from each.
const Scenario scenarios[] = {
    {.name = "a second pause changes nothing, and the resume ends the one pause",
     .steps = {{.at = 1, .what = Do::Pause, .expect = {{"/answer", nullptr}, {"/recording/pauses", 1}}},
               {.at = 2, .what = Do::Pause, .expect = {{"/answer", nullptr}, {"/recording/pauses", 1}, {"/recording/pausedSince", 1}}},
               {.at = 2.5, .what = Do::Status, .expect = {{"/answer/paused", true}, {"/answer/elapsedSec", 1}}},
               {.at = 3, .what = Do::Resume, .expect = {{"/answer", nullptr}, {"/recording/running", true}}},
               {.at = 4, .what = Do::Stop,
                .expect = {{"/answer/pauses", 1}, {"/answer/pausedSec", 2}, {"/answer/wallClockSec", 2},
                           {"/runs/0/stopCalls", 1}}}}},

    {.name = "a resume while running changes nothing",
     .steps = {{.at = 1, .what = Do::Resume, .expect = {{"/answer", nullptr}}},
               {.at = 2, .what = Do::Stop,
                .expect = {{"/answer/pauses", 0}, {"/answer/pausedSec", 0}, {"/answer/wallClockSec", 2},
                           {"/runs/0/stopCalls", 1}}}}},

    {.name = "the tray's stop while running ends the capture and the counted time, not the recording",
     .steps = {{.at = 2, .what = Do::TrayStop,
                .expect = {{"/answer", nullptr},
                           {"/recording/pendingStop", true},
                           {"/recording/hasThreads", true},
                           {"/runs/0/stopCalls", 1}}},
               {.at = 2, .what = Do::IsRecording, .expect = {{"/answer", true}}},
               {.at = 3, .what = Do::Status,
                .expect = {{"/answer/recording", false}, {"/answer/paused", true}, {"/answer/pendingStop", true},
                           {"/answer/elapsedSec", 2}}},
               {.at = 5, .what = Do::IsRecording, .expect = {{"/answer", true}}},
               {.at = 5, .what = Do::Stop,
                .expect = {{"/answer/wallClockSec", 2}, {"/answer/pausedSec", 0}, {"/answer/pauses", 0},
                           {"/answer/mime", "audio/ogg"}, {"/answer/lastRestartError", ""}, {"/answer/source", "system"},
                           {"/runs/0/stopCalls", 2}}},
               {.at = 5, .what = Do::IsRecording, .expect = {{"/answer", false}}}}},

    {.name = "the tray's stop while paused adds no pause time",
     .steps = {{.at = 1, .what = Do::Pause},
               {.at = 3, .what = Do::TrayStop, .expect = {{"/recording/pausedSince", nullptr}, {"/recording/pausedSec", 0}}},
               {.at = 5, .what = Do::Stop,
                .expect = {{"/answer/pauses", 1}, {"/answer/pausedSec", 0}, {"/answer/wallClockSec", 1}}}}},

    {.name = "a second tray stop does nothing",
     .steps = {{.at = 1, .what = Do::TrayStop},
               {.at = 2, .what = Do::TrayStop, .expect = {{"/runs/0/stopCalls", 1}}},
               {.at = 3, .what = Do::Stop, .expect = {{"/answer/wallClockSec", 1}, {"/runs/0/stopCalls", 2}}}}},

    {.name = "with nothing open the tray's stop does nothing and the rest refuse",
     .open = false,
     .steps = {{.at = 0, .what = Do::TrayStop, .expect = {{"/answer", nullptr}, {"/open", false}}},
               {.at = 0, .what = Do::Pause, .expect = {{"/answer", nothing_recording}}},
               {.at = 0, .what = Do::Resume, .expect = {{"/answer", nothing_recording}}},
               {.at = 0, .what = Do::Stop, .expect = {{"/answer", nothing_recording}}},
               {.at = 0, .what = Do::Status, .expect = {{"/answer", idle_status}}},
               {.at = 0, .what = Do::IsRecording, .expect = {{"/answer", false}, {"/runCount", 0}}}}},

    {.name = "a resume or a pause after the tray's stop changes nothing",
     .steps = {{.at = 1, .what = Do::TrayStop},
               {.at = 2, .what = Do::Resume, .expect = {{"/answer", nullptr}, {"/recording/running", false}}},
               {.at = 2.5, .what = Do::Status,
                .expect = {{"/answer/paused", true}, {"/answer/recording", false}, {"/answer/elapsedSec", 1}}},
               {.at = 3, .what = Do::Pause, .expect = {{"/answer", nullptr}, {"/recording/pauses", 0}}},
               {.at = 4, .what = Do::Stop,
                .expect = {{"/answer/wallClockSec", 1}, {"/answer/pausedSec", 0}, {"/answer/pauses", 0}}}}},

    {.name = "a second stop finds nothing, and the idle status is back",
     .steps = {{.at = 1, .what = Do::Stop, .expect = {{"/answer/wallClockSec", 1}, {"/open", false}, {"/runs/0/stopped", true}}},
               {.at = 2, .what = Do::Stop, .expect = {{"/answer", nothing_recording}, {"/runs/0/stopCalls", 1}}},
               {.at = 2, .what = Do::Status, .expect = {{"/answer", idle_status}}}}},

    {.name = "a stop while paused counts the time that ran",
     .steps = {{.at = 2, .what = Do::Pause},
               {.at = 5, .what = Do::Stop,
                .expect = {{"/answer/wallClockSec", 2}, {"/answer/pauses", 1}, {"/runs/0/stopCalls", 1}}}}},
};

// Holds no state of its own; what a scenario needs is set up from its table row alone, such as
// open = false for the one that must begin with no recording.
class StateMachine : public ::testing::TestWithParam<Scenario> {};

// The steps and their checks run inside play, so a new sequence needs only a new row in the table.
// Times within a row never go back, though two steps may share an instant, as the tray's stop and
// IsRecording do at 2 s: there the order of the rows decides what the second one sees.
TEST_P(StateMachine, Scenario) { play(GetParam()); }

// The scenario names are sentences with spaces, commas and apostrophes, which gtest does not
// accept in a test name, so test_name has to turn them into something it does. The results must
// also differ from each other, so two scenarios should not be told apart by punctuation alone.
INSTANTIATE_TEST_SUITE_P(Table, StateMachine, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace capture
