#pragma once
// Windows as the application sees them. A Window is a handle by label: its operations run on the main
// thread (inline when called there, otherwise through the loop with a 10 s bound) and fail with
// "window {label} is gone" once the window was destroyed.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shell/json.hpp>

namespace shell {

namespace detail {
class Core;
}

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  bool operator==(const Rgba&) const = default;
};

// 8-bit RGBA pixels, row by row; rgba.size() == width * height * 4.
struct Image {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
};

struct WindowDesc {
  std::string label, url, title;
  double w = 800, h = 600;  // logical px
  std::optional<double> min_w, min_h;
  std::optional<std::pair<double, double>> pos;  // none: the platform places it
  Rgba background;
  bool decorations = true, transparent = false, always_on_top = false, focused = true, skip_taskbar = false,
       all_workspaces = false, visible = true, resizable = true, webview_transparent = false,
       webview_focus_on_create = true;
};

// Work area of one monitor, physical px.
struct Monitor {
  int x = 0, y = 0, w = 0, h = 0;
  double scale = 1;
  bool operator==(const Monitor&) const = default;
};

// The window a call came from.
struct WindowRef {
  std::string label;
  std::uint64_t generation = 0;  // of the page load that made the call
};

struct WindowEvent {
  enum Kind { CloseRequested, Destroyed, Other } kind = Other;
  // Only meaningful for CloseRequested: the window stays.
  void prevent_close() { prevented_ = true; }
  bool close_prevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

class Window {
 public:
  Window(std::weak_ptr<detail::Core> core, std::string label);
  std::string label() const { return label_; }
  Result<void> show();
  Result<void> hide();
  Result<void> unminimize();
  Result<void> set_focus();
  // Destroys the window without a close request.
  Result<void> close();
  Result<bool> is_visible();
  Result<bool> is_minimized();
  Result<bool> is_focused();
  Result<void> set_inner_size(double w, double h);  // logical px
  // Iconifies the window (for a desktop where no tray could bring a hidden window back).
  Result<void> minimize();

  // Posted to the loop and not awaited, for callers that hold a lock the main thread may want or that must
  // not wait for it. They fail only when the loop has ended; a window gone by the time the loop runs them
  // is left alone.
  // An ordinary close request, as if the user had closed the window: the window listeners hear
  // CloseRequested, and unless one prevents it the window is destroyed.
  Result<void> request_close();
  Result<void> request_inner_size(double w, double h);  // logical px

 private:
  std::weak_ptr<detail::Core> core_;
  std::string label_;
};

}  // namespace shell
