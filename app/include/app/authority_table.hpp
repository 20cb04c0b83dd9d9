/*
 * Pairs plug-in command keys with a bit mask of window kinds, all fixed at compile time, so no
 * state changes at run time and no set-up call has to come first. The masks are built from the
 * shell's Grant bits, given short names for the rows, and spelled into one constant array. A
 * compile-time walk over that array stops the build if its order is broken, and authority_entries
 * then hands the same array out as a read-only view. Changing who may call a command means
 * changing the mask in its row; adding a command means a new row in its sorted place and a higher
 * array size.
 */
#pragma once
// Which window may call which plug-in command: the table the shell's Authority evaluates. Sorted by key in
// byte order (checked at compile time). "main" matches only the label "main"; card windows are the labels
// beginning "card-". The application's own commands are not here: they reach the dispatcher from any window.
// There is deliberately no "plugin:dialog|" key (the save panel is reached only through save_text) and no
// "plugin:opener|open_path".
#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include <shell/authority.hpp>

namespace ulvo::app {

// Grants are single bits, so one byte can hold a set of window kinds and masks combine with a
// bitwise or.
inline constexpr std::uint8_t grant_main = shell::Grant::main;                       // 1
// The or of the two bits: main is 1 and card is 2, which gives 3. A new kind of window would not
// be included until its bit is added here.
inline constexpr std::uint8_t grant_both = shell::Grant::main | shell::Grant::card;  // 3

namespace detail {
// Short names that keep the rows readable. Each row takes its mask through one of these two, so a
// changed mask reaches every row that uses it.
inline constexpr std::uint8_t both = grant_both;
inline constexpr std::uint8_t main_only = grant_main;
}  // namespace detail

// The size is written out, so it must move with the rows: one row too many does not compile, and
// one too few leaves an empty key at the end, which sorts before "plugin:" and fails the order
// check. The full key counts, so "plugin:capture|discard_local" is separate from the application
// command discard_local. In byte order "_" comes before the small letters, which puts
// set_as_window_menu ahead of set_as_windows_menu_for_nsapp, and a key that is the start of
// another, such as remove before remove_at, comes first.
inline constexpr std::array<shell::AuthorityEntry, 108> authority_table{{
    {"plugin:app|bundle_type", detail::both},
    {"plugin:app|identifier", detail::both},
    {"plugin:app|name", detail::both},
    {"plugin:app|register_listener", detail::both},
    {"plugin:app|remove_listener", detail::both},
    {"plugin:app|shell_version", detail::both},
    {"plugin:app|supports_multiple_windows", detail::both},
    {"plugin:app|version", detail::both},
    {"plugin:capture|capture_status", detail::main_only},
    {"plugin:capture|choose_device", detail::main_only},
    {"plugin:capture|discard_local", detail::main_only},
    {"plugin:capture|list_devices", detail::main_only},
    {"plugin:capture|list_sources", detail::main_only},
    {"plugin:capture|pause_capture", detail::main_only},
    {"plugin:capture|resume_capture", detail::main_only},
    {"plugin:capture|start_capture", detail::main_only},
    {"plugin:capture|stop_capture", detail::main_only},
    {"plugin:event|emit", detail::both},
    {"plugin:event|emit_to", detail::both},
    {"plugin:event|listen", detail::both},
    {"plugin:event|unlisten", detail::both},
    {"plugin:image|from_bytes", detail::both},
    {"plugin:image|from_path", detail::both},
    {"plugin:image|new", detail::both},
    {"plugin:image|rgba", detail::both},
    {"plugin:image|size", detail::both},
    {"plugin:menu|append", detail::both},
    {"plugin:menu|create_default", detail::both},
    {"plugin:menu|get", detail::both},
    {"plugin:menu|insert", detail::both},
    {"plugin:menu|is_checked", detail::both},
    {"plugin:menu|is_enabled", detail::both},
    {"plugin:menu|items", detail::both},
    {"plugin:menu|new", detail::both},
    {"plugin:menu|popup", detail::both},
    {"plugin:menu|prepend", detail::both},
    {"plugin:menu|remove", detail::both},
    {"plugin:menu|remove_at", detail::both},
    {"plugin:menu|set_accelerator", detail::both},
    {"plugin:menu|set_as_app_menu", detail::both},
    {"plugin:menu|set_as_help_menu_for_nsapp", detail::both},
    {"plugin:menu|set_as_window_menu", detail::both},
    {"plugin:menu|set_as_windows_menu_for_nsapp", detail::both},
    {"plugin:menu|set_checked", detail::both},
    {"plugin:menu|set_enabled", detail::both},
    {"plugin:menu|set_icon", detail::both},
    {"plugin:menu|set_text", detail::both},
    {"plugin:menu|text", detail::both},
    {"plugin:opener|open_url", detail::main_only},
    {"plugin:opener|reveal_item_in_dir", detail::main_only},
    {"plugin:path|basename", detail::both},
    {"plugin:path|dirname", detail::both},
    {"plugin:path|extname", detail::both},
    {"plugin:path|is_absolute", detail::both},
    {"plugin:path|join", detail::both},
    {"plugin:path|normalize", detail::both},
    {"plugin:path|resolve", detail::both},
    {"plugin:path|resolve_directory", detail::both},
    {"plugin:resources|close", detail::both},
    {"plugin:tray|get_by_id", detail::both},
    {"plugin:tray|new", detail::both},
    {"plugin:tray|remove_by_id", detail::both},
    {"plugin:tray|set_icon", detail::both},
    {"plugin:tray|set_icon_as_template", detail::both},
    {"plugin:tray|set_icon_with_as_template", detail::both},
    {"plugin:tray|set_menu", detail::both},
    {"plugin:tray|set_show_menu_on_left_click", detail::both},
    {"plugin:tray|set_temp_dir_path", detail::both},
    {"plugin:tray|set_title", detail::both},
    {"plugin:tray|set_tooltip", detail::both},
    {"plugin:tray|set_visible", detail::both},
    {"plugin:updater|check", detail::main_only},
    {"plugin:updater|download", detail::main_only},
    {"plugin:updater|download_and_install", detail::main_only},
    {"plugin:updater|install", detail::main_only},
    {"plugin:webview|get_all_webviews", detail::both},
    {"plugin:webview|internal_toggle_devtools", detail::both},
    {"plugin:webview|webview_position", detail::both},
    {"plugin:webview|webview_size", detail::both},
    {"plugin:window|activity_name", detail::both},
    {"plugin:window|available_monitors", detail::both},
    {"plugin:window|current_monitor", detail::both},
    {"plugin:window|cursor_position", detail::both},
    {"plugin:window|get_all_windows", detail::both},
    {"plugin:window|inner_position", detail::both},
    {"plugin:window|inner_size", detail::both},
    {"plugin:window|internal_toggle_maximize", detail::both},
    {"plugin:window|is_always_on_top", detail::both},
    {"plugin:window|is_closable", detail::both},
    {"plugin:window|is_decorated", detail::both},
    {"plugin:window|is_enabled", detail::both},
    {"plugin:window|is_focused", detail::both},
    {"plugin:window|is_fullscreen", detail::both},
    {"plugin:window|is_maximizable", detail::both},
    {"plugin:window|is_maximized", detail::both},
    {"plugin:window|is_minimizable", detail::both},
    {"plugin:window|is_minimized", detail::both},
    {"plugin:window|is_resizable", detail::both},
    {"plugin:window|is_visible", detail::both},
    {"plugin:window|monitor_from_point", detail::both},
    {"plugin:window|outer_position", detail::both},
    {"plugin:window|outer_size", detail::both},
    {"plugin:window|primary_monitor", detail::both},
    {"plugin:window|scale_factor", detail::both},
    {"plugin:window|scene_identifier", detail::both},
    {"plugin:window|start_dragging", detail::main_only},
    {"plugin:window|theme", detail::both},
    {"plugin:window|title", detail::both},
}};

// Compares neighbours only; since the order is transitive, that proves it for the whole table.
constexpr bool authority_table_sorted() {
  // Starts at 1 because each step looks back at i - 1; a table of no rows or one row counts as
  // sorted.
  for (std::size_t i = 1; i < authority_table.size(); ++i) {
    // Negating "less than" refuses equal keys as well as swapped ones, so a command cannot be
    // listed twice with different masks.
    if (!(authority_table[i - 1].key < authority_table[i].key)) return false;
  }
  return true;
}
// Evaluated by the compiler wherever this header is included, so a misplaced or repeated row stops
// the build.
static_assert(authority_table_sorted(), "the authority table must be sorted strictly by key");

// The view copies nothing and stays valid for the whole run, because the array has static storage.
inline std::span<const shell::AuthorityEntry> authority_entries() { return authority_table; }

}  // namespace ulvo::app
