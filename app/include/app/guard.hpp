#pragma once
// The quit and restart guard, the handover window, and the main window's policy.
//
// A recording must not be lost to a quit or a restart. While one is open, or for 30 whole seconds after the
// page opened a handover (set_handover(true) right before it stops a capture), a quit or restart is refused:
// the main window comes to the front and every window hears "ulvo://tray" "quit-while-recording".
#include <chrono>
#include <mutex>
#include <optional>

#include <shell/app.hpp>

namespace ulvo::app {

inline constexpr std::chrono::seconds handover_window{30};
inline constexpr std::string_view main_label = "main";
inline constexpr std::string_view tray_event = "ulvo://tray";
inline constexpr std::string_view quit_while_recording = "quit-while-recording";

// Managed state: when the page last opened a handover (none when closed). Only set_handover writes it and
// only the guard reads it.
class Handover {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  Handover() = default;
  Handover(Handover&& other) noexcept : opened_(other.opened_) {}  // before it is shared; the mutex stays

  void open(Instant now);  // replaces an earlier instant
  void close();
  std::optional<Instant> opened() const;
  // Opened and less than 30 whole seconds ago (29.999 s busy, 30.000 s not). An older instant stays stored
  // and blocks nothing.
  bool busy(Instant now) const;

 private:
  mutable std::mutex lock_;
  std::optional<Instant> opened_;
};

// Every road out of the program goes here. Returns without waiting: the loop ends when it handles the
// request (or at once, through the shell's clean-up, when the loop cannot be reached).
void quit_or_restart(const shell::AppHandle& app, bool restart);

// Show, then unminimize, then focus the window "main"; each failure is ignored and the next step still runs.
// Nothing when there is no "main". Any thread.
void show_main_window(const shell::AppHandle& app);

// The window listener: a close request of the window "main" hides it instead (the program lives on in the
// tray). Without a tray host the close is a quit through the guard instead: it ends the program when idle and
// is refused while recording or during a handover. Every other window and event passes untouched.
void on_main_window_event(shell::AppHandle app, shell::Window& window, shell::WindowEvent& event);

}  // namespace ulvo::app
