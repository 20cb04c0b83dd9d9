#pragma once
// The "capture" plug-in as the shell sees it: its managed CaptureState, and the two questions the rest of the
// application asks of it (is a recording open; end it from the tray). The nine page commands and the engine
// behind them are wired in by the capture subsystem itself.
#include <chrono>
#include <mutex>
#include <optional>

#include <shell/app.hpp>

namespace capture {

// The open recording, as far as this seam knows it: the running and paused intervals and the tray's stop
// mark. The capture subsystem adds its file, threads, mixer and figures here.
struct Recording {
  std::optional<std::chrono::steady_clock::time_point> running_since;  // open running interval
  std::optional<std::chrono::steady_clock::time_point> paused_since;   // open pause
  double active_secs = 0.0;  // total of the closed running intervals
  bool pending_stop = false;  // set by request_tray_stop; the page's stop_capture takes the recording out
};

// One mutex over the recording that may be open; nothing recording when empty. Managed by the plug-in's
// setup and alive for the whole process. Every reader and writer takes the lock first.
struct CaptureState {
  CaptureState() = default;
  // Managed state is moved into the shell once, before anyone can share it; the mutex is never moved.
  CaptureState(CaptureState&& other) noexcept : recording(std::move(other.recording)) {}

  std::mutex lock;
  std::optional<Recording> recording;
};

inline constexpr const char* capture_plugin_name = "capture";

// The plug-in "capture": its setup manages an empty CaptureState.
shell::PluginBuilder capture_plugin_init();

// True while a recording is open, including one whose stop is pending after a tray stop. False when the
// plug-in was never set up (then nothing can be recording).
bool is_recording(const shell::AppHandle& app);

// The tray's stop item: ends the running interval and marks the recording stop-pending, so the page's next
// status poll runs the normal stop. Does nothing when no recording is open or its stop is already pending.
void request_tray_stop(const shell::AppHandle& app);

}  // namespace capture
