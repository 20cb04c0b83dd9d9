#include "capture/plugin/capture_plugin.hpp"

namespace capture {
namespace {

shell::Result<void> capture_setup(shell::AppHandle app) {
  if (!app.manage(CaptureState{})) return shell::fail("the capture state is managed already");
  return {};
}

// The nine commands arrive with the capture engine; until then every name is left to the shell, which answers
// "Command ... not found".
shell::Handled dispatch_capture_command(shell::AppHandle, shell::Invoke&) { return shell::Handled::no; }

double seconds_between(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

shell::PluginBuilder capture_plugin_init() {
  shell::PluginBuilder plugin(capture_plugin_name);
  plugin.commands(dispatch_capture_command).setup(capture_setup);
  return plugin;
}

bool is_recording(const shell::AppHandle& app) {
  auto* state = app.try_state<CaptureState>();
  if (!state) return false;
  std::lock_guard guard(state->lock);
  return state->recording.has_value();
}

void request_tray_stop(const shell::AppHandle& app) {
  auto* state = app.try_state<CaptureState>();
  if (!state) return;
  std::lock_guard guard(state->lock);
  if (!state->recording || state->recording->pending_stop) return;
  Recording& rec = *state->recording;
  if (rec.running_since) {
    rec.active_secs += seconds_between(*rec.running_since, app.clock().now());
    rec.running_since.reset();
  }
  rec.paused_since.reset();
  rec.pending_stop = true;
}

}  // namespace capture
