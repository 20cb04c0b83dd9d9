// The tray: built once by app_setup when the loop is ready, never rebuilt; the shell keeps it for the life of
// the process and app_setup keeps no handle.
#include "app/tray.hpp"

#include <capture/plugin/capture_plugin.hpp>

#include "app/early.hpp"
#include "app/guard.hpp"

namespace ulvo::app {

shell::Error missing_tray_icon_error() {
  // The shell's asset-not-found error, naming what is missing.
  return shell::Error{"asset not found: " + std::string(missing_tray_icon_text)};
}

shell::Result<void> build_app_tray(const shell::AppHandle& app) {
  std::vector<shell::MenuEntry> menu;
  menu.reserve(tray_menu_rows.size());
  for (const TrayMenuRow& row : tray_menu_rows)
    menu.push_back(shell::MenuEntry{row.kind, std::string(row.id), std::string(row.text), true});

  shell::TrayDesc tray;
  tray.id = std::string(tray_id);
  const std::optional<shell::Image>& icon = app.default_window_icon();
  if (!icon) return std::unexpected(missing_tray_icon_error());
  tray.icon = *icon;  // a copy: the tray has no image of its own
  // A template image means nothing outside macOS; the flag is kept as the tray asks for it.
  tray.icon_as_template = true;
  tray.menu = std::move(menu);
  tray.menu_on_left_click = false;  // a left click opens the window, a right click the menu
  tray.on_menu = [](shell::AppHandle a, const std::string& id) { on_tray_menu_event(std::move(a), id); };
  tray.on_icon = [](shell::AppHandle a, const shell::TrayIconEvent& e) { on_tray_icon_event(std::move(a), e); };
  return app.build_tray(std::move(tray));
}

void on_tray_menu_event(shell::AppHandle app, const std::string& id) {
  // Payloads are JSON strings to every window; a failed emission is ignored.
  if (id == "open") {
    show_main_window(app);
  } else if (id == "record") {
    show_main_window(app);
    (void)app.emit(tray_event, shell::Json("record"));
  } else if (id == "stop") {
    // Offered even when nothing records: the stop then does nothing and the page still hears of it.
    capture::request_tray_stop(app);
    (void)app.emit(tray_event, shell::Json("stop"));
  } else if (id == "check-updates") {
    show_main_window(app);
    emit_or_hold(app, check_updates_event, "");
  } else if (id == "quit") {
    quit_or_restart(app, false);
  }
}

void on_tray_icon_event(shell::AppHandle app, const shell::TrayIconEvent& event) {
  if (event.kind == shell::TrayIconEvent::Click && event.button == shell::TrayIconEvent::Left &&
      event.state == shell::TrayIconEvent::Up)
    show_main_window(app);
}

}  // namespace ulvo::app
