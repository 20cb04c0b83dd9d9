#pragma once
// The in-process desktop test: one application on the GTK backend runs its loop on the main thread, and the
// test cases run on a thread of their own. They reach GTK and the web views only through the loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <shell/app.hpp>

namespace desktop_test {

// The application under test, set before the first case runs.
shell::AppHandle& app();

// Runs fn on the main thread and waits (10 s) for its result.
template <class F>
auto on_main(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  bool posted = app().loop().post([promise, fn]() mutable {
    if constexpr (std::is_void_v<R>) {
      fn();
      promise->set_value();
    } else {
      promise->set_value(fn());
    }
  });
  if (!posted || future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "the main thread did not answer";
    if constexpr (!std::is_void_v<R>) return R{};
    else return;
  }
  return future.get();
}

// Polls pred every 50 ms until it holds or the time is up.
bool eventually(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

// The toplevel GtkWindow whose title is this (main's is "Ulvo"; the test names other windows by label).
GtkWindow* find_window(const std::string& title);
WebKitWebView* find_view(const std::string& title);
// The X window id of a toplevel, 0 when it has none.
unsigned long xid(const std::string& title);

// The X window of the visible file chooser (the save panel), 0 when none is up.
unsigned long visible_file_chooser();

// Runs the body of an async JavaScript function in the window's page and answers its result as JSON; a
// thrown error gives {"error": text}.
shell::Json js(const std::string& title, const std::string& body);

// Runs a shell command and answers its standard output (trailing newline removed).
std::string sh(const std::string& command);

// What the X server and the window manager say of a window.
// "Width: 404" and the like from xwininfo; -1 when the window or the field is not there.
int xwininfo_field(unsigned long id, const std::string& field);
bool mapped(unsigned long id);
// The window the window manager has made active (_NET_ACTIVE_WINDOW), 0 when none.
unsigned long active_window();
// A card's hints as the window manager took them: above, left out of the taskbar, and on every desktop
// (sticky, or _NET_WM_DESKTOP 0xFFFFFFFF). The text says what it saw.
bool has_card_hints(unsigned long id);
std::string card_hints_text(unsigned long id);

}  // namespace desktop_test
