#include "app/guard.hpp"

#include <capture/plugin/capture_plugin.hpp>

namespace ulvo::app {

void Handover::open(Instant now) {
  std::lock_guard guard(lock_);
  opened_ = now;
}

void Handover::close() {
  std::lock_guard guard(lock_);
  opened_.reset();
}

std::optional<Handover::Instant> Handover::opened() const {
  std::lock_guard guard(lock_);
  return opened_;
}

bool Handover::busy(Instant now) const {
  std::lock_guard guard(lock_);
  if (!opened_) return false;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(now - *opened_);
  return whole < handover_window;
}

namespace {

// The capture state's lock (inside is_recording) and the handover's are taken one after the other, never
// both at once.
bool busy(const shell::AppHandle& app) {
  if (capture::is_recording(app)) return true;
  auto* handover = app.try_state<Handover>();
  return handover && handover->busy(app.clock().now());
}

}  // namespace

void quit_or_restart(const shell::AppHandle& app, bool restart) {
  if (busy(app)) {
    show_main_window(app);
    (void)app.emit(tray_event, shell::Json(quit_while_recording));
    return;
  }
  if (restart) {
    app.request_restart();
  } else {
    app.request_exit(0);
  }
}

void show_main_window(const shell::AppHandle& app) {
  auto window = app.window(main_label);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->set_focus();
}

void on_main_window_event(shell::AppHandle app, shell::Window& window, shell::WindowEvent& event) {
  if (event.kind != shell::WindowEvent::CloseRequested || window.label() != main_label) return;
  event.prevent_close();
  if (app.tray_shown()) {
    (void)window.hide();
    return;
  }
  // Without a tray host there is no tray to come back from and no tray quit: the close is the way out, and it
  // is refused while a recording could be lost, as the tray's quit would be.
  quit_or_restart(app, false);
}

}  // namespace ulvo::app
