#pragma once
// The "capture" plug-in as the shell sees it: its managed CaptureState (the capture core), the nine page
// commands "plugin:capture|…", and the two questions the rest of the application asks of it (is a recording
// open; end it from the tray).
#include <functional>
#include <memory>

#include <capture/audio_backend.hpp>
#include <capture/capture_core.hpp>
#include <shell/app.hpp>

namespace capture {

// The plug-in's managed state: the one capture core of the process. Alive for the whole process.
struct CaptureState {
  std::shared_ptr<CaptureCore> core;
};

inline constexpr const char* capture_plugin_name = "capture";

// Makes the sound system's backend; by default the linked backend library's make_audio_backend().
using BackendFactory = std::function<std::shared_ptr<AudioBackend>(const BackendServices&)>;

// The plug-in "capture": its setup manages the core and starts the watchdog; its on_exit finishes an open
// recording.
shell::PluginBuilder capture_plugin_init(BackendFactory make_backend);
// With the linked backend library's make_audio_backend(). Inline, so the reference to the backend comes from
// the caller's object and static link order just works.
inline shell::PluginBuilder capture_plugin_init() {
  return capture_plugin_init([](const BackendServices& services) { return make_audio_backend(services); });
}

// The core, or nullptr when the plug-in was never set up.
std::shared_ptr<CaptureCore> capture_core(const shell::AppHandle& app);

// True while a recording is open, including one whose stop is pending after a tray stop. False when the
// plug-in was never set up (then nothing can be recording).
bool is_recording(const shell::AppHandle& app);

// The tray's stop item: ends the capture at once and marks the recording stop-pending, so the page's next
// status poll runs the normal stop. Does nothing when no recording is open or its stop is already pending.
void request_tray_stop(const shell::AppHandle& app);

}  // namespace capture
