#pragma once
// The capture plug-in's engine without the shell: the one open recording behind its lock, the nine
// commands, the tray's stop, the status and the watchdog. Lock order: the state lock, then the mixer's,
// then the open-file registry's (a leaf).
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/core_services.hpp"
#include "capture/open_files.hpp"
#include "capture/recording.hpp"

namespace capture {

class CaptureCore {
 public:
  explicit CaptureCore(CoreServices services);
  ~CaptureCore();  // shutdown()
  CaptureCore(const CaptureCore&) = delete;
  CaptureCore& operator=(const CaptureCore&) = delete;

  std::expected<CaptureStarted, CaptureError> start_capture(const StartRequest& request);
  std::expected<RecordingReport, CaptureError> stop_capture();
  std::expected<void, CaptureError> pause_capture();
  std::expected<void, CaptureError> resume_capture();
  CaptureStatus capture_status();
  std::expected<bool, CaptureError> choose_device(std::string_view which, std::optional<std::string> uid);
  DeviceLists list_devices() const;
  std::expected<std::vector<CaptureSource>, CaptureError> list_sources();
  // Removes the file at path and nothing else; never fails.
  void discard_local(const std::filesystem::path& path);

  bool is_recording();
  void request_tray_stop();

  // One look at the open recording: rebuild a stalled capture, or move it onto a chosen device.
  void watchdog_tick();
  // Starts "ulvo-capture-watchdog", which ticks every 500 ms until shutdown().
  std::expected<void, std::string> start_watchdog();
  // Stops and joins the watchdog, then stops the open recording's run and finishes its file. Idempotent.
  void shutdown();

  // The recordings folder, created with its missing parents (mode 0700).
  std::expected<std::filesystem::path, CaptureError> recordings_dir();

  // Runs f on the open recording (or none) under the state lock: for tests and diagnostics.
  template <class F>
  decltype(auto) inspect(F&& f) {
    std::lock_guard lock(state_lock_);
    return f(recording_);
  }

  const CoreServices& services() const { return services_; }
  OpenFiles& open_files() { return *open_files_; }

 private:
  void watchdog_main();

  CoreServices services_;
  std::shared_ptr<OpenFiles> open_files_;
  std::uint64_t next_generation_ = 1;  // taken under the state lock

  std::mutex state_lock_;
  std::optional<Recording> recording_;

  std::mutex watchdog_lock_;
  std::condition_variable watchdog_wake_;
  bool watchdog_stopping_ = false;
  std::thread watchdog_;
  bool shut_down_ = false;
};

}  // namespace capture
