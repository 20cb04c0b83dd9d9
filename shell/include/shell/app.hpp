#pragma once
// The application: builder, plug-ins, handle and run.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <typeindex>
#include <utility>
#include <vector>

#include <shell/context.hpp>
#include <shell/dialogs.hpp>
#include <shell/json.hpp>
#include <shell/loop.hpp>
#include <shell/resolver.hpp>
#include <shell/tray.hpp>
#include <shell/window.hpp>

namespace shell {

class Backend;

// The loop's exit code that marks a restart. Never a process exit code.
inline constexpr int restart_code = 2147483647;

// Cheap to copy, thread-safe, valid for the whole process.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}

  // Managed state; state<T>() throws std::logic_error when T was never managed (inside a command that
  // becomes its rejection).
  template <class T>
  T& state() const {
    if (auto* p = try_state<T>()) return *p;
    throw_unmanaged(typeid(T).name());
  }
  template <class T>
  T* try_state() const {
    return static_cast<T*>(find_state(typeid(T)));
  }
  // Once per type: false (and value dropped) when T is managed already.
  template <class T>
  bool manage(T value) const {
    return add_state(typeid(T), std::shared_ptr<void>(std::make_shared<T>(std::move(value))));
  }

  std::shared_ptr<Window> window(std::string_view label) const;  // nullptr when there is none
  std::vector<std::string> window_labels() const;
  // Creates a window with its web view and waits (10 s) for the main thread; fails on the main thread.
  Result<std::shared_ptr<Window>> build_window(const WindowDesc& desc) const;
  std::optional<std::pair<double, double>> cursor_position() const;  // physical px
  std::optional<Monitor> monitor_from_point(double x, double y) const;
  std::optional<Monitor> primary_monitor() const;

  // Any thread. An invalid event name is an error and nothing is sent.
  Result<void> emit(std::string_view event, const Json& payload) const;
  Result<void> emit_to(std::string_view label, std::string_view event, const Json& payload) const;

  const std::optional<Image>& default_window_icon() const;
  // Main thread or through the loop; the callbacks are guarded.
  Result<void> build_tray(TrayDesc desc) const;
  // True when the tray can be seen (on the desktop: a tray host is registered). Main thread or through it.
  bool tray_shown() const;
  const Json* plugin_config(std::string_view plugin) const;  // nullptr when the plug-in has none
  const PackageInfo& package_info() const;
  const std::string& identifier() const;

  Result<std::filesystem::path> app_local_data_dir() const;
  // The executable recorded at start-up (readlink of /proc/self/exe then), or the error met then.
  Result<std::filesystem::path> current_exe() const;
  const std::vector<std::string>& startup_argv() const;

  // End the loop with code; restart ends it with restart_code and marks the restart. When the loop cannot
  // be reached (it has ended or never ran) the clean-up runs and the process ends (or restarts) at once.
  void request_exit(int code) const;
  void request_restart() const;

  MainLoop& loop() const;
  Tasks& tasks() const;
  Dialogs& dialogs() const;
  Opener& opener() const;
  // The opener from any thread: through the loop, waiting at most main_thread_wait for its answer.
  Result<void> open_url(const std::string& url) const;
  const Clock& clock() const;

  detail::Core& core() const { return *core_; }

 private:
  void* find_state(std::type_index type) const;
  bool add_state(std::type_index type, std::shared_ptr<void> value) const;
  [[noreturn]] static void throw_unmanaged(const char* type);
  std::shared_ptr<detail::Core> core_;
};

using SetupHook = std::function<Result<void>(AppHandle)>;
using WindowEventListener = std::function<void(AppHandle, Window&, WindowEvent&)>;

// A plug-in: a name of [a-z0-9-]+, its commands ("plugin:<name>|<cmd>" arrive as the bare <cmd>), a setup
// run at build in registration order, a script injected into every page after the bridge, and an on_exit
// run after the loop in reverse registration order.
class PluginBuilder {
 public:
  explicit PluginBuilder(std::string name) : name_(std::move(name)) {}
  PluginBuilder& commands(CommandHandler handler) { commands_ = std::move(handler); return *this; }
  PluginBuilder& setup(SetupHook fn) { setup_ = std::move(fn); return *this; }
  PluginBuilder& js_init_script(std::string text) { script_ = std::move(text); return *this; }
  PluginBuilder& on_exit(std::function<void(AppHandle)> fn) { on_exit_ = std::move(fn); return *this; }
  const std::string& name() const { return name_; }

 private:
  friend class detail::Core;
  friend class Builder;
  std::string name_;
  CommandHandler commands_;
  SetupHook setup_;
  std::string script_;
  std::function<void(AppHandle)> on_exit_;
};

bool valid_plugin_name(std::string_view name);

class App;

class Builder {
 public:
  Builder();
  // Registration order is the order of setup and of the scripts.
  Builder& plugin(PluginBuilder plugin);
  // Once per type; a second value of the same type is dropped.
  template <class T>
  Builder& manage(T value) {
    add_state(typeid(T), std::shared_ptr<void>(std::make_shared<T>(std::move(value))));
    return *this;
  }
  // Replaces the default, which answers not handled.
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);  // appended; run in order once the loop is ready
  Builder& on_window_event(WindowEventListener listener);  // appended
  std::vector<std::string> plugin_names() const;  // registered plug-ins in order (built-ins not included)

  // Adds the built-in plug-ins "event" and "resources" before the registered ones and runs every plug-in's
  // setup in order. build(Context) uses make_backend() (defined inline below, so the reference to the
  // linked backend comes from the caller's object and static link order just works).
  Result<App> build(Context context);
  Result<App> build(Context context, std::unique_ptr<Backend> backend);

 private:
  void add_state(std::type_index type, std::shared_ptr<void> value);
  struct Parts;
  std::shared_ptr<Parts> parts_;
};

class App {
 public:
  AppHandle handle() const;
  // When the loop is ready: create the Context's windows, then call the setup hooks. Then run the loop; after
  // it ends run the clean-up (windows hidden and destroyed, tray released, plug-ins' on_exit in reverse
  // order, task pool stopped) and answer the loop's exit code (restart_code for a restart). A window that
  // cannot be created or a failing setup hook ends the loop at once: the text "Failed to setup app: {error}"
  // goes to stderr and the answer is 101.
  int run();

 private:
  friend class Builder;
  explicit App(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::shared_ptr<detail::Core> core_;
};

// Flushes stdio and ends the process: _exit(code), or for restart_code spawns the executable recorded at
// start-up with the same argv and environment (descriptors above 2 closed) and then _exit(0). A failed spawn
// writes "ulvo: restart failed: {error}" and exits 1.
[[noreturn]] void finish_process(int code);

// Records the executable and argv explicitly (otherwise the first Builder reads /proc/self/cmdline).
void record_startup(int argc, char** argv);

// Ignores SIGPIPE and turns SIGTERM/SIGINT into a request to end the loop with 0 once an app is built.
void install_signal_handling();

}  // namespace shell

// The backend contract; it also defines build(Context) inline.
#include <shell/backend.hpp>
