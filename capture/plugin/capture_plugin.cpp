/*
 * Ties the shell's plug-in hooks to one CaptureCore. Setup builds the clock, log, thread spawner
 * and backend, gives them to the core and stores the core as managed state; the commands, the exit
 * hook and the public queries all fetch it back through capture_core, which answers null while
 * nothing is stored. A page command is matched by name first, then runs as a pool task: its
 * arguments are read, the core is called, and the value or error text settles the call's resolver.
 */
#include "capture/plugin/capture_plugin.hpp"

#include <unistd.h>

#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include <shell/args.hpp>
#include <shell/thread_name.hpp>

namespace capture {
namespace {

using shell::Json;

// Instants from the shell's clock (the fake one in tests), wall time from the system clock.
class ShellClock final : public Clock {
 public:
  explicit ShellClock(const shell::Clock& clock) : clock_(&clock) {}
  std::chrono::steady_clock::time_point now() const override { return clock_->now(); }
  std::uint64_t now_ms() const override {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    // A system clock set before 1970 gives a negative count, which the unsigned cast would turn
    // into a huge time; it reads 0 instead.
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
  }

 private:
  const shell::Clock* clock_;  // the backend's clock lives as long as the process
};

// The sink is not owned here, so the deleter does nothing: dropping the last share must not delete
// it.
std::shared_ptr<LogSink> process_log() { return std::shared_ptr<LogSink>(&stderr_log_sink(), [](LogSink*) {}); }

shell::Result<void> capture_setup(shell::AppHandle app, const BackendFactory& make_backend) {
  BackendServices backend_services;
  backend_services.clock = std::make_shared<ShellClock>(app.clock());
  backend_services.log = process_log();
  backend_services.spawn = thread_spawn([](std::string_view name) { shell::set_thread_name(name); });

  CoreServices services;
  services.backend = make_backend(backend_services);
  // Checked before the core is built, so a failed setup leaves no state managed and capture_core
  // keeps answering null.
  if (!services.backend) return shell::fail("no audio backend could be made");
  // Core and backend share one clock, so instants taken by either can be compared.
  services.clock = backend_services.clock;
  services.log = backend_services.log;
  services.spawn = backend_services.spawn;
  // Holds its own copy of app because the core calls this after setup has returned; the directory
  // is looked up at each call.
  services.app_data_dir = [app]() -> std::expected<std::filesystem::path, std::string> {
    auto dir = app.app_local_data_dir();
    if (!dir) return std::unexpected(dir.error().text);
    return *dir;
  };
  services.own_pid = static_cast<std::uint32_t>(::getpid());

  auto core = std::make_shared<CaptureCore>(std::move(services));
  // Must succeed before the watchdog starts: a refused core is dropped without its watchdog ever
  // having been started.
  if (!app.manage(CaptureState{core})) return shell::fail("the capture state is managed already");
  // A failure here is only logged, and setup still succeeds, so the commands stay available.
  if (auto watchdog = core->start_watchdog(); !watchdog) {
    stderr_log_sink().line("the capture watchdog would not start: " + watchdog.error());
  }
  return {};
}

template <class T>
shell::Result<Json> answer(std::expected<T, CaptureError> result) {
  if (!result) return shell::fail(result.error().text());
  return Json(to_json(*result));
}

// A success without a value has nothing for to_json, so the page gets null.
shell::Result<Json> answer(std::expected<void, CaptureError> result) {
  if (!result) return shell::fail(result.error().text());
  return Json(nullptr);
}

// One command's body on a task thread; the arguments are read first, and a failure there means the core is
// never called.
shell::Result<Json> run_command(CaptureCore& core, const std::string& name, const shell::Args& args) {
  if (name == "start_capture") {
    auto payload = args.record("payload", start_request_from_json);
    if (!payload) return std::unexpected(payload.error());
    return answer(core.start_capture(*payload));
  }
  if (name == "stop_capture") return answer(core.stop_capture());
  if (name == "discard_local") {
    auto path = args.required<std::string>("path");
    if (!path) return std::unexpected(path.error());
    // The page gets null whatever the outcome, unless the call throws.
    core.discard_local(std::filesystem::path(*path));
    return Json(nullptr);
  }
  if (name == "pause_capture") return answer(core.pause_capture());
  if (name == "resume_capture") return answer(core.resume_capture());
  if (name == "capture_status") return Json(to_json(core.capture_status()));
  if (name == "choose_device") {
    auto which = args.required<std::string>("which");
    if (!which) return std::unexpected(which.error());
    auto uid = args.optional<std::string>("uid");
    // Two layers: an error means uid could not be read, while an empty optional inside a good
    // result is passed on to the core.
    if (!uid) return std::unexpected(uid.error());
    auto chosen = core.choose_device(*which, std::move(*uid));
    if (!chosen) return shell::fail(chosen.error().text());
    return Json(*chosen);
  }
  if (name == "list_devices") return Json(to_json(core.list_devices()));
  if (name == "list_sources") {
    auto sources = core.list_sources();
    if (!sources) return shell::fail(sources.error().text());
    Json list = Json::array();
    for (const CaptureSource& source : *sources) list.push_back(to_json(source));
    return list;
  }
  return shell::fail("Command " + name + " not found");
}

// Keep in step with run_command: a name missing here is answered Handled::no and never reaches its
// branch there.
constexpr std::string_view command_names[] = {
    "start_capture", "stop_capture",   "discard_local", "pause_capture", "resume_capture",
    "capture_status", "choose_device", "list_devices",  "list_sources",
};

bool is_capture_command(std::string_view name) {
  for (std::string_view known : command_names) {
    if (name == known) return true;
  }
  return false;
}

shell::Handled dispatch_capture_command(shell::AppHandle app, shell::Invoke& invoke) {
  // Must come before the move below, so that a call declined here is left intact.
  if (!is_capture_command(invoke.name)) return shell::Handled::no;
  // The task owns the call from here; a task the pool refuses is dropped, and its resolver rejects.
  auto owned = std::make_shared<shell::Invoke>(std::move(invoke));
  app.tasks().spawn([app, owned] {
    // This text stands when something other than a std::exception is thrown, since the last catch
    // leaves result alone.
    shell::Result<Json> result = shell::fail("command " + owned->name + " failed");
    try {
      auto core = capture_core(app);
      if (!core) {
        result = shell::fail("the capture plug-in is not set up");
      } else {
        shell::Args args(owned->name, owned->args, owned->repeats.get());
        result = run_command(*core, owned->name, args);
      }
    } catch (const std::exception& e) {
      result = shell::fail(e.what());
    } catch (...) {
    }
    // Outside the try, so success, error and exception all settle the call here, once.
    owned->resolver.settle(std::move(result));
  });
  return shell::Handled::yes;
}

void capture_exit(shell::AppHandle app) {
  if (auto core = capture_core(app)) core->shutdown();
}

}  // namespace

shell::PluginBuilder capture_plugin_init(BackendFactory make_backend) {
  shell::PluginBuilder plugin(capture_plugin_name);
  plugin.commands(dispatch_capture_command)
      .setup([make_backend = std::move(make_backend)](shell::AppHandle app) { return capture_setup(app, make_backend); })
      .on_exit(capture_exit);
  return plugin;
}

std::shared_ptr<CaptureCore> capture_core(const shell::AppHandle& app) {
  auto* state = app.try_state<CaptureState>();
  // The returned share keeps the core alive while the caller uses it.
  return state ? state->core : nullptr;
}

bool is_recording(const shell::AppHandle& app) {
  auto core = capture_core(app);
  return core && core->is_recording();
}

void request_tray_stop(const shell::AppHandle& app) {
  if (auto core = capture_core(app)) core->request_tray_stop();
}

}  // namespace capture
