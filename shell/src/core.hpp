#pragma once
// The shell's private state behind AppHandle, and what the backend sees of it (BackendHost).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <vector>

#include <shell/authority.hpp>
#include <shell/backend.hpp>

namespace shell::detail {

struct PluginEntry {
  std::string name;
  CommandHandler commands;
  SetupHook setup;
  std::string script;
  std::function<void(AppHandle)> on_exit;
};

struct Listener {
  std::uint64_t id;
  std::string event;
  std::uint64_t handler;
};

// One document load of one window.
struct Load {
  std::string label;
  std::uint64_t generation = 0;
  std::string secret;
  std::shared_ptr<PageChannel> channel;
  std::vector<Listener> listeners;  // main thread only
  std::uint64_t next_listener = 1;
};

struct WindowEntry {
  std::unique_ptr<BackendWindow> native;  // null while the backend creates it
  std::uint64_t generations = 0;
  std::shared_ptr<Load> load;
  std::uint64_t order = 0;  // creation order, for the clean-up
};

struct StartupRecord {
  Result<std::filesystem::path> exe = fail("the executable was not recorded");
  std::vector<std::string> argv;
};
StartupRecord& startup_record();
std::vector<PluginEntry> builtin_plugins();
class Core;
void set_signal_target(const std::shared_ptr<Core>& core);

class Core final : public BackendHost, public std::enable_shared_from_this<Core> {
 public:
  Core(Context context, std::unique_ptr<Backend> backend);
  ~Core() override;

  // BackendHost
  AppHandle handle() const override;
  Result<PageLoadInfo> begin_load(std::string_view label, std::shared_ptr<PageChannel> channel,
                                  Json settings) override;
  Result<void> invoke(InvokeRequest request) override;
  void window_event(std::string_view label, WindowEvent& event) override;
  Result<AssetHit> asset(std::string_view request_path) const override;
  void set_call_script(CallScript* script) override { call_script = script; }

  // Runs fn on the main thread: inline there, otherwise through the loop, waiting at most 10 s.
  template <class R>
  Result<R> on_main(std::function<Result<R>()> fn);

  Result<std::shared_ptr<Window>> create_window_now(const WindowDesc& desc);  // main thread
  Result<void> window_op(const std::string& label, std::function<Result<void>(BackendWindow&)> op);
  Result<bool> window_query(const std::string& label, std::function<Result<bool>(BackendWindow&)> op);
  // Posts op against the native window of label, not awaited; a window gone by then is skipped.
  Result<void> post_window_op(const std::string& label, std::function<void(BackendWindow&)> op);
  // Main thread: the close request a user's close would make, then the native close unless prevented.
  void close_request_now(const std::string& label);
  // The native window of label, or null while it is created or once it is gone. The pointer stays valid
  // only on the main thread, until the loop runs the next posted function.
  BackendWindow* native_window(const std::string& label) const;
  std::shared_ptr<Load> current_load(const std::string& label, std::uint64_t generation) const;
  Result<void> emit_event(const std::string* label, std::string_view event, const Json& payload);
  void deliver_events(const std::string* label, const std::string& event, const Json& payload);  // main thread

  void route(std::shared_ptr<Load> load, InvokeRequest request);  // main thread
  // The command itself, after the checks: the plug-in's or the application's handler (main thread).
  void run_command(Invoke& invoke, const std::string& full_name);
  void run_handler(const CommandHandler& handler, Invoke& invoke, const std::string& full_name);

  void on_ready();
  // Clean-up after the loop, once; any later caller waits until it is done.
  void clean_up();
  void request_end(int code, bool restart);
  void report_callback_failure(std::string_view where, std::string_view what) const;

  // Everything below is set by Builder::build and read-only afterwards unless noted.
  Context context;
  Authority authority;
  std::unique_ptr<Backend> backend;
  std::unique_ptr<Tasks> tasks;
  std::vector<PluginEntry> plugins;  // built-ins first
  CommandHandler app_handler;
  std::vector<SetupHook> setup_hooks;
  std::vector<WindowEventListener> window_listeners;
  CallScript* call_script = nullptr;  // main thread; a test host's, never the product's

  mutable std::mutex state_mu;
  std::map<std::type_index, std::shared_ptr<void>> states;

  mutable std::mutex mu;  // windows and loads
  std::map<std::string, WindowEntry, std::less<>> windows;
  std::map<std::string, std::shared_ptr<Load>, std::less<>> loads_by_secret;
  std::uint64_t window_order = 0;

  enum class Phase { built, running, ended };
  std::atomic<Phase> phase{Phase::built};
  std::atomic<bool> restart_marked{false};
  std::atomic<bool> setup_failed{false};
  bool tray_set = false;  // main thread
  std::once_flag clean_up_once;
};

template <class R>
Result<R> Core::on_main(std::function<Result<R>()> fn) {
  if (backend->loop().on_main_thread()) return fn();
  struct Slot {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<R>> result;
  };
  auto slot = std::make_shared<Slot>();
  bool posted = backend->loop().post([slot, fn = std::move(fn)] {
    Result<R> r = fail("the main thread failed");
    try {
      r = fn();
    } catch (const std::exception& e) {
      r = fail(e.what());
    } catch (...) {
      // Anything else still answers the waiting thread, with the generic text above.
    }
    std::lock_guard lock(slot->mu);
    slot->result.emplace(std::move(r));
    slot->cv.notify_all();
  });
  if (!posted) return fail("the main loop has ended");
  std::unique_lock lock(slot->mu);
  if (!slot->cv.wait_for(lock, main_thread_wait, [&] { return slot->result.has_value(); }))
    return fail("the main thread did not answer within 10 s");
  return std::move(*slot->result);
}

}  // namespace shell::detail
