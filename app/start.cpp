#include "app/start.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include <capture/plugin/capture_plugin.hpp>
#include <shell/backend.hpp>
#include <shell/forwarding_backend.hpp>
#include <shell/plugins/dialog.hpp>
#include <shell/plugins/opener.hpp>
#include <shell/plugins/updater.hpp>
#include <upload/http_client.hpp>

#include "app/account_commands.hpp"
#include "app/app_commands.hpp"
#include "app/app_stop.hpp"
#include "app/card.hpp"
#include "app/context.hpp"
#include "app/context_thread.hpp"
#include "app/device_plugin.hpp"
#include "app/early.hpp"
#include "app/guard.hpp"
#include "app/live_commands.hpp"
#include "app/notify.hpp"
#include "app/own_commands.hpp"
#include "app/upload_commands.hpp"

namespace ulvo::app {
namespace {

// Fatal texts go out as exactly one line.
std::string one_line(std::string text) {
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

void fatal_line(const std::string& text) {
  std::fprintf(stderr, "%s\n", one_line(text).c_str());
  std::fflush(stderr);
}

// The main-window seam: the linked backend, except that it cannot create the window "main".
class NoMainWindowBackend final : public shell::ForwardingBackend {
 public:
  using ForwardingBackend::ForwardingBackend;
  shell::Result<std::unique_ptr<shell::BackendWindow>> create_window(const shell::WindowDesc& desc) override {
    if (desc.label == main_label) return shell::fail("the window main could not be created (--fail=main-window)");
    return ForwardingBackend::create_window(desc);
  }
};

shell::Result<void> failing_setup(shell::AppHandle) { return shell::fail("the app setup failed (--fail=setup)"); }

shell::Result<shell::Context> failing_context() {
  return shell::fail("the configuration could not be assembled (--fail=context)");
}

}  // namespace

shell::Builder make_builder(const StartOptions& options) {
  shell::Builder builder;
  // The device plug-in's on_exit trips the application's stop; the clean-up runs it before it joins the task
  // pool, so that uploads and other waits end instead of holding the exit up.
  builder.plugin(shell::opener_plugin())
      .plugin(init_device_plugin().on_exit(trip_app_stop))
      .plugin(shell::updater_plugin())
      .plugin(capture::capture_plugin_init())
      .plugin(shell::dialog_plugin());

  builder.manage(Early{});
  builder.manage(Handover{});
  builder.manage(AppStop{});
  builder.manage(UploadSetup{});
  builder.manage(options.account);
  builder.manage(CardSlot{});
  AppCommands commands;
  // A fresh registry: nothing can be registered twice.
  (void)add_own_commands(commands);
  (void)add_upload_commands(commands);
  (void)add_live_commands(commands);
  (void)add_account_commands(commands);
  (void)add_card_commands(commands);
  (void)add_notify_commands(commands);
  builder.manage(std::move(commands));

  builder.invoke_handler(dispatch_app_command);
  builder.setup(options.fail == StartSeam::setup ? shell::SetupHook(failing_setup) : shell::SetupHook(app_setup));
  builder.on_window_event(on_main_window_event);
  return builder;
}

int run(const StartOptions& options) {
  shell::install_signal_handling();
  upload::init_http();  // before any thread: libcurl's global set-up is not thread-safe
  shell::Builder builder = make_builder(options);

  ContextMaker make = options.fail == StartSeam::context ? ContextMaker(failing_context) : ContextMaker(build_context);
  auto context = context_on_thread(std::move(make), options.fail == StartSeam::context_thread);
  if (!context) {
    if (context.error().kind == ContextFailure::thread) {
      fatal_line(context.error().text);
      return fatal_exit_code;
    }
    // No window exists yet and none will: end here, through the normal exit clean-up.
    fatal_line("ulvo: the generated context failed while being created: " + context.error().text);
    std::exit(fatal_exit_code);
  }

  if (options.fail == StartSeam::no_icon) context->default_icon.reset();  // the tray then has no icon
  if (options.pages) context->assets = *options.pages;
  auto app = options.fail == StartSeam::main_window
                 ? builder.build(std::move(*context), std::make_unique<NoMainWindowBackend>(shell::make_backend()))
                 : builder.build(std::move(*context));
  if (!app) {
    fatal_line("running the application failed: " + app.error().text);
    return fatal_exit_code;
  }
  return app->run();
}

}  // namespace ulvo::app
