#pragma once
// The tray: its menu, its icon (a copy of the window icon) and the two handlers. Backend-neutral: the
// desktop shows it as a StatusNotifierItem, the test host lets a test click it.
#include <array>
#include <string>
#include <string_view>

#include <shell/app.hpp>

namespace ulvo::app {

inline constexpr std::string_view tray_id = "ulvo";
inline constexpr std::string_view check_updates_event = "ulvo://check-updates";
inline constexpr std::string_view missing_tray_icon_text = "the app icon, which is also the tray icon";

struct TrayMenuRow {
  shell::MenuEntry::Kind kind;
  std::string_view id, text;
};

// Every letter is Cyrillic; "…" is the one character U+2026.
inline constexpr std::array<TrayMenuRow, 7> tray_menu_rows{{
    {shell::MenuEntry::Item, "open", "Отвори Улво"},
    {shell::MenuEntry::Item, "record", "Запиши среща"},
    {shell::MenuEntry::Item, "stop", "Спри записа"},
    {shell::MenuEntry::Separator, "", ""},
    {shell::MenuEntry::Item, "check-updates", "Провери за обновления…"},
    {shell::MenuEntry::Separator, "", ""},
    {shell::MenuEntry::Item, "quit", "Изход"},
}};

// The shell's asset-not-found error for the missing icon.
shell::Error missing_tray_icon_error();

// app_setup's tray body: builds the tray once; any failure is the setup hook's error.
shell::Result<void> build_app_tray(const shell::AppHandle& app);

void on_tray_menu_event(shell::AppHandle app, const std::string& id);
void on_tray_icon_event(shell::AppHandle app, const shell::TrayIconEvent& event);

}  // namespace ulvo::app
