#pragma once
// The tray description an application hands to AppHandle::build_tray.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <shell/window.hpp>

namespace shell {

class AppHandle;

struct MenuEntry {
  enum Kind { Item, Separator } kind = Item;
  std::string id, text;
  bool enabled = true;
};

struct TrayIconEvent {
  enum Kind { Click, DoubleClick, Enter, Move, Leave } kind = Click;
  enum Button { Left, Right, Middle } button = Left;
  enum State { Up, Down } state = Up;
};

struct TrayDesc {
  std::string id;
  Image icon;
  bool icon_as_template = false, menu_on_left_click = true;
  std::optional<std::string> tooltip, title;
  std::vector<MenuEntry> menu;
  // Run on the main thread; an exception is caught, written as one stderr line and ignored.
  std::function<void(AppHandle, const std::string&)> on_menu;
  std::function<void(AppHandle, const TrayIconEvent&)> on_icon;
};

}  // namespace shell
