/*
 * Turns a window's state into the JSON object the control endpoint lists. The size at the top
 * level is the window's size now, while the one under desc is what it was built with, so after a
 * resize the two differ.
 */
#include "window_listing.hpp"

namespace shell::loopback {

namespace {

Json desc_json(const WindowDesc& d) {
  // Without a position both keys are still written, as null, so a reader can tell a window left to
  // the platform from one placed at 0.
  return {{"x", d.pos ? Json(d.pos->first) : Json(nullptr)},
          {"y", d.pos ? Json(d.pos->second) : Json(nullptr)},
          {"w", d.w},
          {"h", d.h},
          {"title", d.title},
          {"decorations", d.decorations},
          {"transparent", d.transparent},
          {"always_on_top", d.always_on_top},
          {"focused", d.focused},
          {"skip_taskbar", d.skip_taskbar},
          {"all_workspaces", d.all_workspaces},
          {"visible", d.visible},
          {"resizable", d.resizable},
          {"webview_transparent", d.webview_transparent},
          {"webview_focus_on_create", d.webview_focus_on_create}};
}

}  // namespace

Json window_json(const WindowState& w) {
  return {{"label", w.label},
          {"url", w.url},
          {"visible", w.visible},
          {"minimized", w.minimized},
          {"focused", w.focused},
          {"width", w.w},
          {"height", w.h},
          {"desc", desc_json(w.desc)},
          {"address", page_address(w.url, w.token)}};
}

}  // namespace shell::loopback
