#pragma once
// The in-process backend for unit tests. Everything runs on the test's thread: the loop is a queue the test
// drains, tasks wait until the test runs them, the clock moves when the test moves it, and windows, tray,
// dialogs, opener, monitors and pointer are scripted. Every operation the shell asks for is written to one
// ordered log, e.g. "build main", "show main", "hide main", "unminimize main", "focus main", "close main",
// "destroy main", "size main 404x200", "ask is_visible main", "tray set", "tray release", "open https://x", "save notes.txt",
// "close-save notes.txt", "exit 0". The fake is not thread-safe beyond what the shell itself needs (post,
// exit, exit_request) and posted(): tests touch it from the main thread.
#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <shell/backend.hpp>

namespace shell::fake {

class FakeClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return now_; }
  void advance(std::chrono::steady_clock::duration d) { now_ += d; }

 private:
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Tasks run only when the test calls run_tasks(). run_blocking runs inline unless refused. A test may run
// the tasks on a thread of its own while the main thread drains the loop (a task that waits for the main
// thread needs that), so the queue is locked.
class ManualTasks final : public Tasks {
 public:
  void spawn(std::move_only_function<void()> task) override;
  Result<void> run_blocking_void(std::function<void()> fn) override;
  void stop() override { stopped_ = true; }
  // Runs queued tasks (and tasks they spawn) until none is left; answers how many ran.
  std::size_t run_tasks();
  std::size_t pending() const;
  bool stopped() const { return stopped_; }
  // When set, run_blocking fails with this text.
  std::optional<std::string> refuse_blocking;

 private:
  mutable std::mutex mu_;
  std::deque<std::move_only_function<void()>> queue_;
  std::atomic<bool> stopped_{false};
};

// What a page received and can do: one page load of a window.
class FakePage : public PageChannel {
 public:
  void deliver(std::string message) override;
  const PageLoadInfo& info() const { return info_; }
  // Sends a call as this page; answers the call id. A refusal at the door (not our page) is kept as a
  // rejected answer of that call.
  std::uint64_t invoke(std::string cmd, std::string args_text = "{}");
  std::uint64_t invoke(std::string cmd, const Json& args) { return invoke(std::move(cmd), args.dump()); }
  // As invoke(), with the request's fields chosen by the test.
  std::uint64_t invoke_as(InvokeRequest request);
  // The answer of a call once it arrived.
  std::optional<Answer> answer(std::uint64_t call) const;
  // Every message delivered, parsed, in order.
  const std::vector<Json>& messages() const { return messages_; }
  // The "event" records ({event, id, payload}) delivered to a handler number, in order.
  std::vector<Json> events_for(std::uint64_t handler) const;
  std::vector<Json> events() const;  // all event records in order

 private:
  friend class FakeBackend;
  BackendHost* host_ = nullptr;
  PageLoadInfo info_;
  std::uint64_t next_call_ = 1;
  std::vector<Json> messages_;
  std::map<std::uint64_t, Answer> answers_;
};

struct FakeWindowState {
  WindowDesc desc;
  bool visible = true, minimized = false, focused = false, destroyed = false;
  double w = 0, h = 0;
};

class FakeBackend final : public Backend {
 public:
  FakeBackend();
  ~FakeBackend() override;

  // Backend
  Result<void> init(BackendHost& host) override;
  MainLoop& loop() override;
  int run(std::function<void()> on_ready) override;
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowDesc& desc) override;
  Result<void> set_tray(const TrayDesc& desc, TrayCallbacks callbacks) override;
  void release_tray() override;
  Dialogs& dialogs() override;
  Opener& opener() override;
  std::vector<Monitor> monitors() override { return monitors_list; }
  std::optional<std::pair<double, double>> cursor_position() override { return cursor; }
  std::string transport_script() const override;
  const Clock& clock() const override { return clock_; }
  std::unique_ptr<Tasks> make_tasks() override;
  void finish(int code) override;

  // The test's body, run once on the main thread inside run() after the loop is ready and drained. When it
  // returns without an exit request, run() asks for exit(0).
  std::function<void(AppHandle)> body;

  // Runs posted functions until the queue is empty (bounded); answers how many ran.
  std::size_t drain();
  // How many posted functions wait for the next drain. Any thread: a test can wait for a worker's posts.
  std::size_t posted() const;
  // Runs the task runner's tasks, then drains the loop, until both are empty.
  void settle();
  ManualTasks& tasks();
  FakeClock& clock_ref() { return clock_; }
  BackendHost& host();

  // Windows. New windows get a page load at once unless auto_load is false.
  bool auto_load = true;
  // Runs inside create_window on the main thread once the window and its page exist, before the build
  // returns to the core: a test holds a build there, as a slow toolkit would.
  std::function<void(const std::string& label)> on_build;
  std::shared_ptr<FakePage> page(const std::string& label);  // the current page of a window (or null)
  std::shared_ptr<FakePage> load(const std::string& label);  // a new document load (a reload)
  const FakeWindowState* window_state(const std::string& label) const;
  // The user asks to close a window (the shell may prevent it).
  void request_close(const std::string& label);
  void minimize(const std::string& label);
  // Another application takes the keyboard from the window.
  void blur(const std::string& label);
  // The next operations "op label" fail with text (op: show, hide, unminimize, focus, close, size,
  // is_visible, is_minimized, is_focused, build; label "*" for any window). Until cleared.
  void fail(const std::string& op, const std::string& label, std::string text);
  void clear_failures();

  // Tray
  const std::optional<TrayDesc>& tray() const { return tray_; }
  void click_menu(const std::string& id);
  void icon_event(const TrayIconEvent& event);
  std::optional<std::string> fail_tray;
  // What tray_shown() answers: whether a tray host shows the tray.
  bool tray_host = true;
  bool tray_shown() override { return tray_host; }

  // Save panel: each save takes the next queued answer; none queued keeps it pending until it is answered
  // or closed (a close of a pending panel is logged "close-save notes.txt").
  struct SaveAnswer {
    enum Kind { Choose, Cancel, Drop } kind = Cancel;
    Location location;
  };
  void queue_save(SaveAnswer answer);
  std::size_t pending_saves() const;
  void answer_pending_save(SaveAnswer answer);
  std::vector<SaveRequest> save_requests;

  // Opener
  std::vector<std::string> opened_urls;
  std::optional<std::string> fail_open;

  // Monitors and pointer
  std::vector<Monitor> monitors_list{{0, 0, 1920, 1080, 1.0}};
  std::optional<std::pair<double, double>> cursor{{10, 10}};

  // The ordered log of what the shell did.
  std::vector<std::string> log;
  std::optional<int> exit_requested;   // the code of the loop's exit request (main thread)
  std::optional<int> exit_request() const;  // the same, safe from any thread
  std::optional<int> finished_code;    // finish() was called (no loop to reach)

  // The most recently constructed fake backend (tests that build through make_backend()).
  static FakeBackend* last();

 private:
  class Loop;
  class Win;
  class DialogsImpl;
  class OpenerImpl;
  friend class Win;
  friend class DialogsImpl;
  friend class OpenerImpl;
  std::optional<std::string> failure(const std::string& op, const std::string& label) const;

  BackendHost* host_ = nullptr;
  std::unique_ptr<Loop> loop_;
  FakeClock clock_;
  ManualTasks* tasks_ = nullptr;
  std::unique_ptr<ManualTasks> tasks_owned_;
  std::map<std::string, FakeWindowState> windows_;
  std::map<std::string, std::shared_ptr<FakePage>> pages_;
  std::map<std::pair<std::string, std::string>, std::string> failures_;
  std::optional<TrayDesc> tray_;
  TrayCallbacks tray_callbacks_;
  std::unique_ptr<DialogsImpl> dialogs_;
  std::unique_ptr<OpenerImpl> opener_;
};

// Runs app with body as the test's body (see FakeBackend::body) and answers run()'s code.
int run_with(App& app, FakeBackend& fake, std::function<void(AppHandle)> body);

}  // namespace shell::fake
