#pragma once
// A recording driven step by step on the fake clock: the feed plays its segments up to each step's time,
// the step acts on the core, and its checks read one observation of everything the step can have moved.
// The status, state-machine and watchdog tables are written in it, so each row reads as the story it tells.
//
// The observation a check points into (JSON pointers):
//   /answer      what the step's call answered: the status or report JSON, null for success without a value,
//                {"error": text} for a refusal, true/false for the yes-or-no calls, {"file": name} for a start
//   /recording   the open recording's bookkeeping (CoreRig::recording_fields), null when none is open
//   /open        is_recording()
//   /runs        every run the backend started, in order: {"stopped", "stopCalls", "micUid", "outputUid"}
//   /runCount, /starts   runs started, and start_run calls (failed ones included)
//   /playingChecks, /keptBodies, /listCalls   "ulvo-playing" spawn calls, bodies kept, backend listings
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/fake/fake_backend.hpp"
#include "capture/fake/fake_feed.hpp"
#include "core_rig.hpp"

namespace capture::testing {

enum class Do {
  Nothing,
  Status,
  Tick,         // watchdog_tick on the test's thread
  HeldTick,     // watchdog_tick on a second thread, whose start_run is held until Release
  Release,      // lets the held start go on and waits for that tick to end
  Pause,
  Resume,
  TrayStop,
  Stop,
  IsRecording,
  Choose,       // choose_device(text, uid)
  Start,        // start_capture with meeting id `text`
  Deliver,      // one 10 ms packet of `source`, silent but for `value` as its first sample
  BreakMixer,
  RunKept,      // runs the oldest body the spawn kept
};

struct Check {
  std::string pointer;
  nlohmann::ordered_json value;  // numbers match within 1e-9
};

struct Step {
  double at = 0;  // fake seconds since the recording's start
  Do what = Do::Nothing;
  std::string text;
  std::optional<std::string> uid;
  Source source = Source::Mic;
  float value = 0;
  // How the backend's next start goes (for HeldTick: what it does once released).
  std::optional<fake::StartOutcome> next_start;
  std::vector<Check> expect;
};

struct Scenario {
  std::string name;
  StartRequest start;
  bool open = true;                                 // the script starts a recording at 0
  std::optional<fake::StartOutcome> first_start;   // how that start goes in the backend
  ControlledSpawn::Mode spawn = ControlledSpawn::Mode::RunNow;
  std::expected<std::vector<AppAudio>, CaptureError> apps = std::vector<AppAudio>{};
  std::vector<fake::Segment> mic;
  std::vector<fake::Segment> system;
  std::vector<Step> steps;
  std::vector<std::string> log;  // every line, in order, when the script has run
};

// gtest prints a failing row by its name.
inline void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// Plays the scenario on a fresh CoreRig and checks every step and the log.
void play(const Scenario& scenario);

// `what` every `every` seconds from `from` to `to`, both included, without checks.
std::vector<Step> every(double from, double to, double every, Do what);
// The concatenation, for a script written in parts.
std::vector<Step> steps(std::initializer_list<std::vector<Step>> parts);

// Whether actual matches expected: the same keys in the same order, numbers within 1e-9.
bool json_matches(const nlohmann::ordered_json& actual, const nlohmann::ordered_json& expected);

// gtest's parameter name from a scenario's name: letters and digits, the rest as underscores.
std::string test_name(const std::string& name);

}  // namespace capture::testing
