/*
 * Builds a CaptureCore on fakes and gives tests short ways to start it, break its mixer and read
 * its state. The constructor hands the core shares of the rig's backend, clock and log, so a test
 * can steer them while the core runs. State is read through the core's inspect, as a copy or a
 * share that stays valid after the call.
 */
#include "core_rig.hpp"

#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace capture::testing {
namespace {

// An absent value becomes JSON null, so a test can tell it from an empty string.
nlohmann::ordered_json optional_text(const std::optional<std::string>& s) {
  return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
}

}  // namespace

double fake_seconds(Instant instant) {
  return std::chrono::duration<double>(instant - fake::FakeClock::origin).count();
}

CoreRig::CoreRig(RigOptions options) : spawn(options.spawn) {
  app_data = dir.path() / "app-data";
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the test runs with.
  if (options.app_data_under_file) {
    std::ofstream(dir.path() / "plain-file") << "not a folder";
    app_data = dir.path() / "plain-file" / "app-data";
  }
  CoreServices services;
  services.backend = backend;
  services.clock = clock;
  services.log = log;
  services.spawn = options.real_threads ? kernel_named_spawn() : spawn.spawn();
  // The lambda holds this, so the rig must stay at its address; its deleted copy constructor also
  // rules out a move.
  services.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return app_data; };
  services.own_pid = own_pid;
  core = std::make_unique<CaptureCore>(std::move(services));
}

CaptureStarted CoreRig::start(const StartRequest& request) {
  auto started = core->start_capture(request);
  // ASSERT macros need a function that returns void, so a failed start throws, and GoogleTest
  // reports that as a failure.
  if (!started) throw std::runtime_error("the start failed: " + started.error().text());
  return *started;
}

std::shared_ptr<SharedMixer> CoreRig::mixer_share() {
  return core->inspect([](std::optional<Recording>& r) { return r ? r->mixer : nullptr; });
}

// A failed ASSERT leaves only this function; the calling test goes on unless it checks for fatal
// failures.
void CoreRig::break_mixer() {
  const auto mixer = mixer_share();
  ASSERT_TRUE(mixer) << "no recording is open";
  // The exception leaves the callback while the lock is held, so with_lock gives an empty answer
  // and the mixer is marked broken.
  const auto broken = mixer->with_lock([](Mixer&) { throw std::runtime_error("a test broke it"); });
  ASSERT_FALSE(broken);
  ASSERT_TRUE(mixer->broken());
}

nlohmann::ordered_json CoreRig::recording_fields() {
  return core->inspect([](std::optional<Recording>& open) {
    // The type is spelled out because both returns of the lambda must deduce the same one.
    if (!open) return nlohmann::ordered_json(nullptr);
    const Recording& r = *open;
    nlohmann::ordered_json j;
    j["generation"] = r.generation;
    j["stalls"] = r.stalls;
    j["restarts"] = r.restarts;
    j["restartsRecovered"] = r.restarts_recovered;
    j["attempts"] = r.attempts;
    j["deviceChanges"] = r.device_changes;
    j["pauses"] = r.pauses;
    j["activeSec"] = r.active_secs;
    j["pausedSec"] = r.paused_secs;
    j["lastWrittenSec"] = r.last_written_secs;
    j["progressAt"] = fake_seconds(r.progress_at);
    j["lastRebuildAt"] = r.last_rebuild_at ? nlohmann::ordered_json(fake_seconds(*r.last_rebuild_at)) : nullptr;
    j["running"] = r.running_since.has_value();
    j["pausedSince"] = r.paused_since ? nlohmann::ordered_json(fake_seconds(*r.paused_since)) : nullptr;
    j["rebuilding"] = r.rebuilding;
    j["pendingStop"] = r.pending_stop;
    // Only the presence of the run is shown; it is false while a rebuild is between its two runs.
    j["hasThreads"] = r.threads != nullptr;
    j["microphone"] = r.microphone;
    j["system"] = r.system;
    j["devices"] = to_json(r.devices);
    j["micUid"] = optional_text(r.request.mic_uid);
    j["outputUid"] = optional_text(r.request.output_uid);
    j["micUidInUse"] = optional_text(r.mic_uid_in_use);
    j["outputUidInUse"] = optional_text(r.output_uid_in_use);
    j["micSwitchPending"] = r.mic_switch_pending;
    j["outputSwitchPending"] = r.output_switch_pending;
    j["lastRestartError"] = optional_text(r.last_restart_error);
    return j;
  });
}

}  // namespace capture::testing
