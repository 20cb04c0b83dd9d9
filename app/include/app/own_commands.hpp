#pragma once
// The bodies of the application commands that live in the application itself: set_handover, request_quit,
// show_window, early_take, set_autostart, autostart_status, request_restart (sync) and save_text (async).
#include <filesystem>

#include <shell/app.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// Registers the eight bodies; fails only when one of them is registered already.
shell::Result<void> add_own_commands(AppCommands& commands);

// request_restart: the executable recorded at start-up must still be there (a package may have replaced or
// removed it since); then the guard decides. A refused restart still answers null.
shell::Result<shell::Json> request_restart(shell::AppHandle app, const AppCall& call);
// Its steps after the executable was looked up: the error's text, "{path} is no longer there", or the guard.
shell::Result<shell::Json> restart_executable(const shell::AppHandle& app,
                                              const shell::Result<std::filesystem::path>& exe);

}  // namespace ulvo::app
