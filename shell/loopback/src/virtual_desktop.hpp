#pragma once
// The test host's stand-in for a desktop: windows that keep only their state (visible, minimized, focused,
// size), the description they were built from and the token their page addresses carry, a screen of monitors
// and a pointer that a test may change (one 1920x1080 monitor at scale 1 until it does), a tray that is a
// description, a save panel answered from a queue, and an opener that only writes down the address. Every
// operation the shell asks for goes into the activity log. All of it is safe to read from any thread.
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <shell/backend.hpp>

#include "activity_log.hpp"
#include "virtual_screen.hpp"

namespace shell::loopback {

struct WindowState {
  std::string label, url, token;
  bool visible = true, minimized = false, focused = false, destroyed = false;
  double w = 0, h = 0;  // the current inner size
  WindowDesc desc;      // as built; later changes of size or visibility leave it alone
};

// A page address relative to the server root with the window's token in its query: "/index.html?w=...".
std::string page_address(std::string url, const std::string& token);

// One queued answer for the save panel.
struct SaveAnswer {
  enum Kind { Path, Uri, Cancel, Drop } kind = Cancel;
  std::string value;  // the path or the URI
};

class VirtualDesktop {
 public:
  explicit VirtualDesktop(ActivityLog& log) : log_(log) {}

  // Windows (the operations come from the core on the main thread; reads from anywhere).
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowDesc& desc, std::string token);
  std::vector<WindowState> windows() const;
  std::optional<WindowState> window(const std::string& label) const;
  std::optional<std::string> label_for_token(const std::string& token) const;
  // The window's page address relative to the server root, with its token: "/index.html?w=...".
  std::optional<std::string> page_path(const std::string& label) const;
  // A user's minimize (control endpoint); false when there is no such window.
  bool minimize(const std::string& label);
  // Marks the window destroyed, logs it and tells on_destroyed; false when it was already gone. report: the
  // core must hear of it as a Destroyed event (a close it asked for), as opposed to a silent destruction.
  bool destroy(const std::string& label, bool report = false);
  // Set once by the backend before any window exists: runs outside the lock after every destruction.
  std::function<void(const std::string& label, bool report)> on_destroyed;

  // Screen (the backend's monitors() and cursor_position() read it; a test sets it).
  void set_screen(VirtualScreen screen);
  std::vector<Monitor> monitors() const;
  std::optional<std::pair<double, double>> pointer() const;

  // Tray.
  void set_tray(const TrayDesc& desc, TrayCallbacks callbacks);
  void release_tray();
  Json tray_json() const;  // null when there is none
  // The callbacks to run for a click, or an error text (no tray, unknown or disabled item).
  Result<std::function<void()>> tray_menu_action(const std::string& item_id) const;
  Result<std::function<void()>> tray_icon_action(const TrayIconEvent& event) const;

  // Save panel: each save() takes the next queued answer; with none queued it waits for one, until a
  // close_save() takes it away (logged "close-save NAME"; its callback is destroyed uncalled).
  SavePanelId save(SaveRequest request, std::function<void(std::optional<Location>)> done);
  void close_save(SavePanelId panel);
  // Queues an answer; answers the callback to run on the main thread when a save was waiting for it.
  std::function<void()> queue_save_answer(SaveAnswer answer);

  // Opener.
  Result<void> open_url(const std::string& url);

  ActivityLog& log() { return log_; }

 private:
  friend class VirtualWindow;
  bool destroy_state(const std::shared_ptr<WindowState>& state, bool report);
  static void answer_save(std::function<void(std::optional<Location>)> done, const SaveAnswer& answer);

  ActivityLog& log_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<WindowState>> windows_;  // by label; destroyed ones removed
  VirtualScreen screen_;
  std::optional<TrayDesc> tray_;
  TrayCallbacks tray_callbacks_;
  struct WaitingSave {
    SavePanelId id;
    std::string name;
    std::function<void(std::optional<Location>)> done;
  };
  std::deque<SaveAnswer> save_answers_;
  std::deque<WaitingSave> waiting_saves_;
  SavePanelId last_save_id_ = 0;
};

}  // namespace shell::loopback
