#pragma once
// The program's start-up in its fixed order:
//   1. the builder with the plug-ins opener, "ulvodevice", updater, "capture", dialog (in that order);
//   2. the managed Early store (and Handover, the application stop, the upload and account set-ups and
//      the command registry with the own, upload, live and account commands);
//   3. dispatch_app_command as the command handler, app_setup as the setup hook, on_main_window_event as a
//      window listener;
//   4. the Context, built on the context thread;
//   5. the build (every plug-in set up in registration order), then the loop: "main" first, then app_setup.
// Fatal start-up errors write one line on stderr and end with 101.
#include <optional>
#include <span>

#include <shell/app.hpp>

#include "app/account_commands.hpp"

namespace ulvo::app {

inline constexpr int fatal_exit_code = 101;

// Start-up failures a test host can ask for; the product never sets them.
enum class StartSeam { none, context_thread, context, main_window, setup, no_icon };

struct StartOptions {
  StartSeam fail = StartSeam::none;
  // A test host's page table, served in place of the embedded pages (sorted, with /index.html; it must
  // outlive the run). The product never sets it.
  std::optional<std::span<const shell::EmbeddedAsset>> pages;
  // A test host's wait and ports for the browser flows. The product keeps the defaults.
  AccountSetup account;
};

// Steps 1 to 3.
shell::Builder make_builder(const StartOptions& options = {});

// The setup hook, run once on the main thread when the loop is ready and "main" exists.
shell::Result<void> app_setup(shell::AppHandle app);

// Runs the whole program and answers the code for shell::finish_process() (the loop's code, restart_code for
// a restart, or 101 after a fatal start-up error). A failing Context ends the process here with 101.
int run(const StartOptions& options = {});

}  // namespace ulvo::app
