/*
 * Carries out the commands that steer the application itself: handover, window, quit and restart,
 * early events and autostart. A body with arguments reads them before it touches managed state,
 * then hands the work on and answers with Json. A restart goes through restart_executable, which
 * looks for the executable before it asks for the shutdown. add_own_commands registers these
 * bodies together with save_text.
 */
#include "app/own_commands.hpp"

#include <sys/stat.h>

#include <ulvo/text/lossy_utf8.hpp>

#include "app/early.hpp"
#include "app/guard.hpp"
#include "app/save_text.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::Result;

constexpr const char* unsupported = "unsupported";

Result<Json> set_handover(shell::AppHandle app, const AppCall& call) {
  auto open = call.args.required<bool>("open");
  if (!open) return std::unexpected(open.error());
  auto& handover = app.state<Handover>();
  if (*open) {
    handover.open(app.clock().now());
  } else {
    handover.close();
  }
  return Json(nullptr);
}

Result<Json> request_quit(shell::AppHandle app, const AppCall&) {
  quit_or_restart(app, /*restart=*/false);
  return Json(nullptr);
}

Result<Json> show_window(shell::AppHandle app, const AppCall&) {
  show_main_window(app);
  return Json(nullptr);
}

Result<Json> early_take_command(shell::AppHandle app, const AppCall& call) {
  auto event = call.args.required<std::string>("event");
  if (!event) return std::unexpected(event.error());
  // Starts as an array, so an event with no payloads answers [] and not null.
  Json answer = Json::array();
  for (auto& payload : early_take(app, *event)) answer.push_back(std::move(payload));
  return answer;
}

// Starting at log-in has no implementation on this platform; the argument is still checked first.
Result<Json> set_autostart(shell::AppHandle, const AppCall& call) {
  auto on = call.args.required<bool>("on");
  if (!on) return std::unexpected(on.error());
  return shell::fail(unsupported);
}

Result<Json> autostart_status(shell::AppHandle, const AppCall&) { return shell::fail(unsupported); }

}  // namespace

Result<Json> request_restart(shell::AppHandle app, const AppCall&) {
  // The record made at start-up: after the binary was replaced, /proc/self/exe would read "... (deleted)".
  return restart_executable(app, app.current_exe());
}

// Takes the path as a Result so that a failed look-up becomes the command's error and the
// application keeps running.
Result<Json> restart_executable(const shell::AppHandle& app, const Result<std::filesystem::path>& exe) {
  if (!exe) return std::unexpected(exe.error());
  struct stat info {};
  // Has to come before quit_or_restart: while the application still runs, the caller can be told
  // that there is nothing to start again. stat follows symbolic links, so a link whose target is
  // gone fails too.
  if (::stat(exe->c_str(), &info) != 0) return shell::fail(text::path_text(*exe) + " is no longer there");
  quit_or_restart(app, /*restart=*/true);
  return Json(nullptr);
}

Result<void> add_own_commands(AppCommands& commands) {
  const std::pair<std::string_view, AppCommandBody> bodies[] = {
      {"set_handover", set_handover},         {"request_quit", request_quit},
      {"show_window", show_window},           {"early_take", early_take_command},
      {"set_autostart", set_autostart},       {"autostart_status", autostart_status},
      {"request_restart", request_restart},   {"save_text", save_text},
  };
  // The first refused name ends the registration with its error, leaving the earlier ones in
  // place.
  for (const auto& [name, body] : bodies) {
    if (auto added = commands.add(name, body); !added) return added;
  }
  return {};
}

}  // namespace ulvo::app
