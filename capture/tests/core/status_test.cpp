// capture_status on the fake clock: progress, stalls and gaps, the live, silent and faint flags, the held
// peak, the background check for playing applications, and what a broken mixer still tells.
#include <gtest/gtest.h>

#include <cmath>

#include "core_script.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using fake::stall;
using fake::tone;
using fake::zeros;
using Mode = ControlledSpawn::Mode;

// Runs a table of scripted recordings and compares what each step leaves behind. A scenario gives
// the audio of both channels along a fake clock in seconds, then steps that poll, pause, stop or
// tick at set times. Expectations are paths: those under /answer look at the step's own reply,
// those under /recording at the state kept between steps, and the rest at counters of the fakes.
// The order of steps matters, because a status poll is not a pure read: it notes progress, counts
// stalls and gaps, and decays the held peak, so an added or removed poll changes later numbers.
constexpr double mic_hz = 440;
// At 48 kHz one period is exactly 48 samples, so the same crest value comes back in each period
// and a level can be compared for equality. The 440 Hz tone has about 109.09 samples per period
// and gives no such guarantee, which is why the exact level is checked on the system channel.
constexpr double sys_hz = 1000;

// A sine's RMS lies 3 dB under its peak: these peaks give windows of -70, -40, -21 and -22 dB.
constexpr double window_minus_70 = -67;
// Used as the speech level after five seconds at -70 dB: the 30 dB between them is well over the
// 15 dB that faint asks for. Played alone from the start it is its own quietest level, the
// difference is 0, and the microphone must not be called faint.
constexpr double window_minus_40 = -37;
// The loud side of the faint limit: -18 - 3 = -21 dB. It stands 49 dB over the quiet start, so the
// contrast is met and only the absolute level can keep the flag off.
constexpr double window_minus_21 = -18;
// The quiet side of the same limit, 1 dB lower: -19 - 3 = -22 dB must be faint. Together the two
// values pin the limit between -22 and -21 dB, so moving either one loosens the test.
constexpr double window_minus_22 = -19;

// The feed's tone reaches its peak exactly: 1000 Hz puts a crest on every 48th sample.
constexpr double tone_dbfs = -12;
// About 0.2512 for -12 dBFS. The cast rounds to f32 first and then widens again, because the level
// under test went through an f32 too; the unrounded double from std::pow would differ in its last
// digits and fail an exact comparison.
const double tone_peak = static_cast<float>(std::pow(10.0, tone_dbfs / 20.0));

// Turns off only the system channel and leaves every other request field at its default. The
// silent and faint rows use it so that the microphone alone decides the outcome, and one of them
// also checks that the absent system channel is reported neither as a source nor as live.
StartRequest mic_only() {
  StartRequest r;
  r.system = false;
  return r;
}
// The counterpart for the system silence rows. With the microphone off, those rows need to script
// only one track, and the zeros on it are the only audio the recording gets.
StartRequest system_only() {
  StartRequest r;
  r.microphone = false;
  return r;
}

// The peak is held as an f32 and decays by 0.55f per status.
constexpr double f32(float x) { return static_cast<double>(x); }

// The listing handed to the background check. Zeros alone do not make the system silent: a listed
// application must be playing as well, so rows with this listing can reach sysSilent once a check
// has stored its answer. It must stay defined above the scenarios, which copy it during their own
// initialization; within one source file such objects are initialized from top to bottom.
const std::vector<AppAudio> zoom_playing = {{4242, "zoom", true}};

// The 3.5 is the tick at 4.5 s less the last progress, noted by the poll at 1 s. Moving either
// step changes this text. The attempt is 1 because no rebuild came before it.
const std::string stall_line_3_5 = "capture has delivered nothing for 3.5s — rebuilding it (attempt 1)";
// Expected directly after the stall line when the replacement opened both channels. A channel that
// failed to open would show as false here.
const std::string rebuilt_line = "capture rebuilt: mic=true, system=true";
// Listed once in its row although two status polls and a stop follow the break: the failure is
// logged a single time, not at each later use of the mixer.
const std::string broken_line = "the mixer failed while locked (a test broke it); its audio is dropped from now on";

const Scenario scenarios[] = {
    {.name = "growth of 0.05 s is no progress and 0.06 s is, and a stall needs more than 3 s",
     .mic = {tone(0, 0.06, mic_hz)},
     .steps = {{.at = 0.05, .what = Do::Status,
                .expect = {{"/answer/writtenSec", 0.05}, {"/recording/lastWrittenSec", 0}, {"/recording/progressAt", 0}}},
               {.at = 0.06, .what = Do::Status,
                .expect = {{"/recording/lastWrittenSec", 0.06}, {"/recording/progressAt", 0.06}}},
               {.at = 3.06, .what = Do::Status, .expect = {{"/answer/stalled", false}}},
               {.at = 3.07, .what = Do::Status, .expect = {{"/answer/stalled", true}, {"/recording/stalls", 1}}}}},

    {.name = "paused for 60 s the channels stay live and nothing stalls",
     .mic = {tone(0, 61, mic_hz)},
     .system = {tone(0, 61, sys_hz)},
     .steps = {{.at = 1, .what = Do::Status},
               {.at = 1, .what = Do::Pause},
               {.at = 61, .what = Do::Status,
                .expect = {{"/answer/recording", true},
                           {"/answer/paused", true},
                           {"/answer/elapsedSec", 1},
                           {"/answer/writtenSec", 1},
                           {"/answer/stalled", false},
                           {"/answer/sources/micLive", true},
                           {"/answer/sources/sysLive", true},
                           {"/recording/stalls", 0}}}}},

    {.name = "3.5 s without audio is one stall however long it lasts",
     .mic = {tone(0, 1, mic_hz)},
     .system = {tone(0, 1, sys_hz)},
     .steps = {{.at = 1, .what = Do::Status, .expect = {{"/recording/progressAt", 1}}},
               {.at = 4, .what = Do::Status, .expect = {{"/answer/stalled", false}}},
               {.at = 4.5, .what = Do::Status, .expect = {{"/answer/stalled", true}, {"/recording/stalls", 1}}},
               {.at = 6, .what = Do::Status, .expect = {{"/answer/stalled", true}, {"/recording/stalls", 1}}},
               {.at = 10, .what = Do::Status, .expect = {{"/answer/stalled", true}, {"/recording/stalls", 1}}}}},

    {.name = "audio that first comes at 10 s ends the stall as one gap of that length",
     .mic = {stall(0, 10), tone(10, 11, mic_hz)},
     .system = {stall(0, 10), tone(10, 11, sys_hz)},
     .steps = {{.at = 3.5, .what = Do::Status, .expect = {{"/answer/stalled", true}, {"/recording/stalls", 1}}},
               {.at = 10.1, .what = Do::Status, .expect = {{"/answer/stalled", false}, {"/recording/progressAt", 10.1}}},
               {.at = 11, .what = Do::Stop,
                .expect = {{"/answer/stalls", 1},
                           {"/answer/gaps", 1},
                           {"/answer/longestGapSec", 10.1},
                           {"/answer/fileDurationSec", 1},
                           {"/answer/wallClockSec", 11}}}}},

    {.name = "a stop during a stall counts the gap up to the stop",
     .mic = {tone(0, 1, mic_hz)},
     .system = {tone(0, 1, sys_hz)},
     .steps = {{.at = 1, .what = Do::Status},
               {.at = 4.5, .what = Do::Status, .expect = {{"/answer/stalled", true}}},
               {.at = 6, .what = Do::Stop,
                .expect = {{"/answer/stalls", 1}, {"/answer/gaps", 1}, {"/answer/longestGapSec", 5}}}}},

    {.name = "after the tray's stop nothing stalls and the channels stay live",
     .mic = {tone(0, 1, mic_hz)},
     .system = {tone(0, 1, sys_hz)},
     .steps = {{.at = 1, .what = Do::Status},
               {.at = 1, .what = Do::TrayStop},
               {.at = 30, .what = Do::Status,
                .expect = {{"/answer/stalled", false},
                           {"/answer/sources/micLive", true},
                           {"/answer/sources/sysLive", true},
                           {"/recording/stalls", 0}}},
               {.at = 31, .what = Do::Stop, .expect = {{"/answer/gaps", 0}, {"/answer/stalls", 0}}}}},

    {.name = "a channel is live until more than 3 s pass without its track growing",
     .mic = {tone(0, 10, mic_hz)},
     .system = {tone(0, 1, sys_hz)},
     .steps = {{.at = 1, .what = Do::Status},
               {.at = 4, .what = Do::Status, .expect = {{"/answer/sources/sysLive", true}}},
               {.at = 4.01, .what = Do::Status,
                .expect = {{"/answer/sources/sysLive", false}, {"/answer/sources/micLive", true}, {"/answer/stalled", false}}}}},

    {.name = "the held peak decays as an f32 by status polls only, and the level is capped at 1",
     .steps = {{.at = 0, .what = Do::Deliver, .source = Source::Mic, .value = 0.8f, .expect = {{"/answer", true}}},
               {.at = 0.1, .what = Do::Status, .expect = {{"/answer/level", f32(0.8f)}}},
               {.at = 0.2, .what = Do::Status, .expect = {{"/answer/level", f32(0.55f * 0.8f)}}},
               {.at = 0.3, .what = Do::Tick},
               {.at = 0.4, .what = Do::Status, .expect = {{"/answer/level", f32(0.55f * (0.55f * 0.8f))}}},
               {.at = 0.5, .what = Do::Deliver, .source = Source::System, .value = -1.7f},
               {.at = 0.6, .what = Do::Status, .expect = {{"/answer/level", 1.0}}},
               {.at = 0.7, .what = Do::Status, .expect = {{"/answer/level", f32(0.55f * 1.7f)}}}}},

    {.name = "31 s of digital zeros after faint speech make the microphone silent and no longer faint",
     .start = mic_only(),
     .mic = {tone(0, 5, mic_hz, window_minus_70), tone(5, 15, mic_hz, window_minus_40), zeros(15, 46)},
     .steps = {{.at = 45, .what = Do::Status,
                .expect = {{"/answer/sources/micSilent", false},
                           {"/answer/sources/micFaint", true},
                           {"/answer/sources/sys", false},
                           {"/answer/sources/sysLive", false}}},
               {.at = 45.5, .what = Do::Status,
                .expect = {{"/answer/sources/micSilent", true}, {"/answer/sources/micFaint", false}}}}},

    {.name = "faint takes ten windows 15 dB over the quietest",
     .start = mic_only(),
     .mic = {tone(0, 5, mic_hz, window_minus_70), tone(5, 15, mic_hz, window_minus_40)},
     .steps = {{.at = 14, .what = Do::Status, .expect = {{"/answer/sources/micFaint", false}}},
               {.at = 15, .what = Do::Status, .expect = {{"/answer/sources/micFaint", true}}}}},

    {.name = "an even level is not faint, however low",
     .start = mic_only(),
     .mic = {tone(0, 15, mic_hz, window_minus_40)},
     .steps = {{.at = 15, .what = Do::Status, .expect = {{"/answer/sources/micFaint", false}}}}},

    {.name = "speech at -21 dB is not faint",
     .start = mic_only(),
     .mic = {tone(0, 5, mic_hz, window_minus_70), tone(5, 15, mic_hz, window_minus_21)},
     .steps = {{.at = 15, .what = Do::Status, .expect = {{"/answer/sources/micFaint", false}}}}},

    {.name = "speech at -22 dB is faint",
     .start = mic_only(),
     .mic = {tone(0, 5, mic_hz, window_minus_70), tone(5, 15, mic_hz, window_minus_22)},
     .steps = {{.at = 15, .what = Do::Status, .expect = {{"/answer/sources/micFaint", true}}}}},

    {.name = "system zeros are silent only after 300 s while something plays, checked once per 5 s",
     .start = system_only(),
     .apps = zoom_playing,
     .system = {zeros(0, 306)},
     .steps = {{.at = 300, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 0}, {"/listCalls", 0}}},
               {.at = 300.5, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", true}, {"/playingChecks", 1}, {"/listCalls", 1}}},
               {.at = 305.4, .what = Do::Status, .expect = {{"/answer/sources/sysSilent", true}, {"/playingChecks", 1}}},
               {.at = 305.5, .what = Do::Status, .expect = {{"/answer/sources/sysSilent", true}, {"/playingChecks", 2}}}}},

    {.name = "system zeros after one sound are never silent",
     .start = system_only(),
     .apps = zoom_playing,
     .system = {tone(0, 0.01, sys_hz, -60), zeros(0.01, 301)},
     .steps = {{.at = 300.5, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 0}}}}},

    {.name = "a check that cannot start leaves the system not silent and is tried again",
     .start = system_only(),
     .spawn = Mode::Fail,
     .apps = zoom_playing,
     .system = {zeros(0, 301)},
     .steps = {{.at = 300.5, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 1}, {"/listCalls", 0}}},
               {.at = 300.6, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 2}}}}},

    {.name = "a failing listing leaves the system not silent until the next check is due",
     .start = system_only(),
     .apps = std::unexpected(CaptureError{CaptureError::Kind::Device, "Connection refused"}),
     .system = {zeros(0, 306)},
     .steps = {{.at = 300.5, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 1}, {"/listCalls", 1}}},
               {.at = 305, .what = Do::Status, .expect = {{"/playingChecks", 1}}},
               {.at = 305.5, .what = Do::Status, .expect = {{"/playingChecks", 2}, {"/listCalls", 2}}}}},

    {.name = "one check runs at a time, and the snapshot uses the answer stored",
     .start = system_only(),
     .spawn = Mode::Keep,
     .apps = zoom_playing,
     .system = {zeros(0, 307)},
     .steps = {{.at = 300.5, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 1}, {"/keptBodies", 1}}},
               {.at = 306, .what = Do::Status, .expect = {{"/answer/sources/sysSilent", false}, {"/playingChecks", 1}}},
               {.at = 306, .what = Do::RunKept, .expect = {{"/answer", true}, {"/listCalls", 1}}},
               {.at = 306.5, .what = Do::Status,
                .expect = {{"/answer/sources/sysSilent", true}, {"/playingChecks", 1}}}}},

    {.name = "progress after a rebuild counts the rebuild as recovered",
     .mic = {tone(0, 1, mic_hz), tone(6, 8, mic_hz)},
     .system = {tone(0, 1, sys_hz), tone(6, 8, sys_hz)},
     .steps = {{.at = 1, .what = Do::Status},
               {.at = 4.5, .what = Do::Tick,
                .expect = {{"/recording/restarts", 1}, {"/recording/attempts", 1}, {"/runCount", 2}}},
               {.at = 5, .what = Do::Status, .expect = {{"/answer/stalled", true}, {"/recording/restartsRecovered", 0}}},
               {.at = 6.1, .what = Do::Status,
                .expect = {{"/answer/stalled", false}, {"/recording/restartsRecovered", 1}, {"/recording/attempts", 0}}},
               {.at = 8, .what = Do::Stop,
                .expect = {{"/answer/restarts", 1},
                           {"/answer/restartsRecovered", 1},
                           {"/answer/stalls", 1},
                           {"/answer/gaps", 1},
                           {"/answer/longestGapSec", 5.1},
                           {"/answer/fileDurationSec", 3},
                           {"/answer/lostSec", 0}}}},
     .log = {stall_line_3_5, rebuilt_line}},

    {.name = "a broken mixer reads nothing new: the written time stands, the level is 0 and no flag is guessed",
     .mic = {zeros(0, 40)},
     .system = {tone(0, 40, sys_hz, tone_dbfs)},
     .steps = {{.at = 31, .what = Do::Status,
                .expect = {{"/answer/writtenSec", 31}, {"/answer/level", tone_peak}, {"/answer/sources/micSilent", true}}},
               {.at = 31, .what = Do::BreakMixer},
               {.at = 31.5, .what = Do::Status,
                .expect = {{"/answer/writtenSec", 31},
                           {"/answer/level", 0},
                           {"/answer/stalled", false},
                           {"/answer/sources/micLive", true},
                           {"/answer/sources/micSilent", false},
                           {"/answer/sources/micFaint", false}}},
               {.at = 34.5, .what = Do::Status,
                .expect = {{"/answer/stalled", true}, {"/answer/sources/micLive", false}}},
               {.at = 35, .what = Do::Stop, .expect = {{"/answer", {{"error", "mixer lock was poisoned"}}}, {"/open", false}}}},
     .log = {broken_line}},
};

// Holds no members and no set-up, so rows share nothing through the fixture; everything a test
// needs comes from its Scenario parameter.
class Status : public ::testing::TestWithParam<Scenario> {};

// One body serves all rows: play runs the steps and makes the comparisons. New behaviour is
// therefore tested by adding a row, and a new kind of action needs support in the shared script
// code first.
TEST_P(Status, Scenario) { play(GetParam()); }

// GoogleTest accepts only letters, digits and underscores in a parameter name, and each must be
// unique, so test_name has to turn the sentence in a row's name into such an identifier. Two rows
// whose names come out equal would abort the test program at start.
INSTANTIATE_TEST_SUITE_P(Table, Status, ::testing::ValuesIn(scenarios),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace
}  // namespace capture
