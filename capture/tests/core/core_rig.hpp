#pragma once
// One CaptureCore on the scripted fake backend, the fake clock, a capturing log and a spawn the test
// controls, recording into its own temporary folder. Time moves only when the test moves the clock.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "capture/capture_core.hpp"
#include "capture/fake/fake_backend.hpp"
#include "capture/fake/fake_clock.hpp"
#include "controlled_spawn.hpp"
#include "memory_log_sink.hpp"
#include "temp_dir.hpp"

namespace capture::testing {

struct RigOptions {
  ControlledSpawn::Mode spawn = ControlledSpawn::Mode::RunNow;
  // The application's data folder lies under a regular file, so no folder can be made in it.
  bool app_data_under_file = false;
  // The core starts real threads, named for the kernel (kernel_named_spawn), instead of the spawn above.
  bool real_threads = false;
};

class CoreRig {
 public:
  static constexpr std::uint32_t own_pid = 4000;

  explicit CoreRig(RigOptions options = {});
  CoreRig(const CoreRig&) = delete;
  CoreRig& operator=(const CoreRig&) = delete;

  std::filesystem::path recordings() const { return app_data / "recordings"; }

  // A start that must succeed; its answer.
  CaptureStarted start(const StartRequest& request = {});
  // A share of the open recording's mixer, such as a rebuilding watchdog holds.
  std::shared_ptr<SharedMixer> mixer_share();
  // Breaks the open recording's mixer the way an exception escaping its lock does.
  void break_mixer();
  // The open recording's bookkeeping as JSON (instants in fake seconds), or null when none is open.
  nlohmann::ordered_json recording_fields();

  TempDir dir;
  std::filesystem::path app_data;  // read on every call, so a test may move it
  std::shared_ptr<fake::FakeClock> clock = std::make_shared<fake::FakeClock>();
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<fake::FakeBackend> backend = std::make_shared<fake::FakeBackend>(log);
  ControlledSpawn spawn;
  std::unique_ptr<CaptureCore> core;  // declared last, so it shuts down before the rest goes
};

// Fake seconds since the fake clock's origin.
double fake_seconds(Instant instant);

// The text of a failed answer, or "" for success.
template <class T>
std::string error_text(const std::expected<T, CaptureError>& answer) {
  return answer ? std::string() : answer.error().text();
}

}  // namespace capture::testing
