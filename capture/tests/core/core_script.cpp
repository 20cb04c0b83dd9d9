/*
 * Turns a scenario's data into calls on a capture core and compares what each call left behind
 * with what the row expects. play() builds the rig and the feed, plays audio up to a step's time,
 * scripts the backend if the step asks for it, and passes the step to act(). observe() then
 * gathers the answer and the rig's state into one JSON object for the checks. A held tick can span
 * several steps, so play() owns its thread and ends it before comparing the log.
 */
#include "core_script.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <sstream>
#include <thread>

namespace capture::testing {
namespace {

using nlohmann::ordered_json;

constexpr auto held_wait = std::chrono::seconds(10);

ordered_json refusal(const CaptureError& error) { return ordered_json{{"error", error.text()}}; }

template <class T>
ordered_json answer_of(const std::expected<T, CaptureError>& answer) {
  if (!answer) return refusal(answer.error());
  // For void the other branch is discarded uninstantiated; *answer would have no value to convert
  // there.
  if constexpr (std::is_void_v<T>) {
    return nullptr;
  } else {
    return to_json(*answer);
  }
}

// Keeps an unset id (null) apart from an empty one ("").
ordered_json optional_text(const std::optional<std::string>& s) { return s ? ordered_json(*s) : ordered_json(nullptr); }

// The tick that runs beside the test while its start is held. Released and joined on every way out, so a
// failed check never leaves it blocked (the fake lets a forgotten hold go after its own limit, too).
class HeldTick {
 public:
  explicit HeldTick(CoreRig& rig) : rig_(rig) {}
  ~HeldTick() { release(); }

  bool begin(fake::StartOutcome then) {
    // The thread stays joinable until release(), even if its tick has ended, and assigning over a
    // joinable std::thread would terminate the program.
    if (thread_.joinable()) return false;
    // Scripted before the thread exists, so the tick cannot reach the backend ahead of its hold.
    rig_.backend->script_start(fake::StartOutcome::hold(std::move(then)));
    thread_ = std::thread([this] { rig_.core->watchdog_tick(); });
    return rig_.backend->wait_until_held(held_wait);
  }
  void release() {
    if (!thread_.joinable()) return;
    // Must come before the join, which would otherwise wait for a tick that is itself waiting in
    // the held start.
    rig_.backend->release_held();
    thread_.join();
  }

 private:
  CoreRig& rig_;
  std::thread thread_;
};

// The answer is an argument, so the step has already run when the fields below are read. After a
// HeldTick step they show the core while that tick is still held.
ordered_json observe(CoreRig& rig, ordered_json answer) {
  ordered_json seen;
  seen["answer"] = std::move(answer);
  seen["recording"] = rig.recording_fields();
  seen["open"] = rig.core->is_recording();
  seen["runs"] = ordered_json::array();
  for (const auto& run : rig.backend->runs()) {
    seen["runs"].push_back({{"stopped", run->stopped()},
                            {"stopCalls", run->stop_calls()},
                            {"micUid", optional_text(run->request().mic_uid)},
                            {"outputUid", optional_text(run->request().output_uid)}});
  }
  seen["runCount"] = seen["runs"].size();
  seen["starts"] = rig.backend->requests().size();
  seen["playingChecks"] = rig.spawn.calls("ulvo-playing");
  seen["keptBodies"] = rig.spawn.kept();
  seen["listCalls"] = rig.backend->list_calls();
  return seen;
}

ordered_json act(CoreRig& rig, HeldTick& held, const Step& step) {
  CaptureCore& core = *rig.core;
  switch (step.what) {
    case Do::Nothing:
      return nullptr;
    case Do::Status:
      return to_json(core.capture_status());
    case Do::Tick:
      core.watchdog_tick();
      return nullptr;
    case Do::HeldTick:
      // Without next_start the released start succeeds.
      return held.begin(step.next_start.value_or(fake::StartOutcome::succeed()));
    case Do::Release:
      held.release();
      return nullptr;
    case Do::Pause:
      return answer_of(core.pause_capture());
    case Do::Resume:
      return answer_of(core.resume_capture());
    case Do::TrayStop:
      core.request_tray_stop();
      return nullptr;
    case Do::Stop:
      return answer_of(core.stop_capture());
    case Do::IsRecording:
      return core.is_recording();
    case Do::Choose: {
      const auto chosen = core.choose_device(step.text, step.uid);
      // Tests for a refusal, not for the bool inside: an accepted call can still answer false, as
      // it does with nothing open.
      return chosen ? ordered_json(*chosen) : refusal(chosen.error());
    }
    case Do::Start: {
      StartRequest request;
      request.meeting_id = step.text;
      const auto started = core.start_capture(request);
      return started ? ordered_json{{"file", started->path.filename().string()}} : refusal(started.error());
    }
    case Do::Deliver: {
      // Goes straight to the run, past the feed; with no current run the step answers false.
      const auto run = rig.backend->current_run();
      if (!run) return false;
      std::array<float, fake::FakeFeed::chunk_samples> packet{};
      packet[0] = step.value;
      return run->deliver(step.source, rig.clock->seconds(), packet);
    }
    case Do::BreakMixer:
      rig.break_mixer();
      return nullptr;
    case Do::RunKept:
      return rig.spawn.run_kept();
  }
  return nullptr;
}

const char* name_of(Do what) {
  switch (what) {
    case Do::Nothing: return "nothing";
    case Do::Status: return "status";
    case Do::Tick: return "tick";
    case Do::HeldTick: return "held tick";
    case Do::Release: return "release";
    case Do::Pause: return "pause";
    case Do::Resume: return "resume";
    case Do::TrayStop: return "tray stop";
    case Do::Stop: return "stop";
    case Do::IsRecording: return "is_recording";
    case Do::Choose: return "choose";
    case Do::Start: return "start";
    case Do::Deliver: return "deliver";
    case Do::BreakMixer: return "break the mixer";
    case Do::RunKept: return "run a kept body";
  }
  return "?";
}

}  // namespace

bool json_matches(const ordered_json& actual, const ordered_json& expected) {
  // Numbers come before the type check because JSON integers and floats are different types: an
  // expected 2 has to match an actual 2.0.
  if (actual.is_number() && expected.is_number()) {
    return std::fabs(actual.get<double>() - expected.get<double>()) <= 1e-9;
  }
  if (actual.type() != expected.type()) return false;
  if (actual.is_object()) {
    if (actual.size() != expected.size()) return false;
    // Both sides are walked in insertion order, which ordered_json keeps. The equal sizes checked
    // above stop `a` from running past its end.
    auto a = actual.begin();
    for (auto e = expected.begin(); e != expected.end(); ++e, ++a) {
      if (a.key() != e.key() || !json_matches(a.value(), e.value())) return false;
    }
    return true;
  }
  if (actual.is_array()) {
    if (actual.size() != expected.size()) return false;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      if (!json_matches(actual[i], expected[i])) return false;
    }
    return true;
  }
  return actual == expected;
}

void play(const Scenario& s) {
  CoreRig rig({.spawn = s.spawn});
  rig.backend->set_app_audio(s.apps);
  fake::FakeFeed feed(*rig.clock, *rig.backend);
  for (const auto& segment : s.mic) feed.add(Source::Mic, segment);
  for (const auto& segment : s.system) feed.add(Source::System, segment);
  if (s.first_start) rig.backend->script_start(*s.first_start);
  if (s.open) {
    const auto started = rig.core->start_capture(s.start);
    ASSERT_TRUE(started) << started.error().text();
  }

  // Declared after the rig so that it is destroyed first: its thread uses the core and its
  // release() the backend, also when an ASSERT below returns early.
  HeldTick held(rig);
  for (std::size_t i = 0; i < s.steps.size(); ++i) {
    const Step& step = s.steps[i];
    std::ostringstream trace;
    trace << "step " << i + 1 << ": " << name_of(step.what) << " at " << step.at << " s";
    SCOPED_TRACE(trace.str());
    // Steps may share a time. The slack absorbs rounding: after a step at 3 * 0.1, which is
    // slightly above 0.3, one at 0.3 still passes.
    ASSERT_GE(step.at + 1e-9, rig.clock->seconds()) << "the steps go back in time";
    // Audio due by the step's time is played before the step acts.
    feed.advance_to(step.at);
    // For HeldTick, act() wraps this outcome in the hold, so it must not be scripted here as well.
    if (step.next_start && step.what != Do::HeldTick) rig.backend->script_start(*step.next_start);
    const ordered_json seen = observe(rig, act(rig, held, step));
    for (const Check& check : step.expect) {
      const ordered_json::json_pointer pointer(check.pointer);
      // at() throws on a missing path, which would cut the scenario short; reporting it lets the
      // remaining checks run.
      if (!seen.contains(pointer)) {
        ADD_FAILURE() << "nothing at " << check.pointer << " in " << seen.dump();
        continue;
      }
      EXPECT_TRUE(json_matches(seen.at(pointer), check.value))
          << check.pointer << " is " << seen.at(pointer).dump() << ", not " << check.value.dump();
    }
  }
  // A script without a Release step ends its tick here, so the tick's log lines are in before the
  // comparison.
  held.release();
  EXPECT_EQ(rig.log->lines(), s.log);
}

// Times come from the index, not from repeated adding, so rounding does not pile up: from 0 to 1
// by 0.25 gives 0, 0.25, 0.5, 0.75 and 1. The slack keeps `to` when the last time rounds just
// above it. The period must be positive or the loop has no end; `from` after `to` gives an empty
// list.
std::vector<Step> every(double from, double to, double period, Do what) {
  std::vector<Step> out;
  for (int i = 0;; ++i) {
    const double at = from + i * period;
    if (at > to + 1e-9) break;
    out.push_back(Step{.at = at, .what = what});
  }
  return out;
}

std::vector<Step> steps(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Names that differ only in punctuation collide, as "a b" and "a/b" both give a_b, and gtest needs
// unique names within a table.
std::string test_name(const std::string& name) {
  std::string out;
  // isalnum is undefined for a negative char, hence the cast.
  for (const char c : name) out += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return out;
}

}  // namespace capture::testing
