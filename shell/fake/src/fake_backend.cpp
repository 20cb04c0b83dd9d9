// The in-process backend for unit tests.
#include <shell/fake/fake_backend.hpp>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

namespace shell::fake {
namespace {
// Drives the shell's core inside a test process with no toolkit: posted functions, tasks and save
// panels wait in queues until the test moves them on, while window, tray and opener calls become
// log entries and changes to plain state. run() drains the loop, hands the test's body an app
// handle, settles and ends the loop. The loop, windows, dialogs and opener refer back to one
// backend and share its log. Pages call the host given to init() and get answers through
// deliver(), so init() must come before a page load. The loop and task queues are locked; log,
// windows and pages are not.
FakeBackend* last_fake = nullptr;
// Caps a single call of run_tasks() or Loop::drain(): whatever is still queued at the limit stays
// for the next call.
constexpr std::size_t drain_limit = 100000;  // a loop that keeps posting itself is a test bug, not a hang

// Stream formatting drops trailing zeros, so 404.0 gives "404" where std::to_string would give
// "404.000000"; log comparisons depend on this.
std::string size_text(double v) {
  std::ostringstream s;
  s << v;
  return s.str();
}
}  // namespace

// ---- tasks ----

void ManualTasks::spawn(std::move_only_function<void()> task) {
  if (stopped_) return;  // dropped unrun
  std::lock_guard lock(mu_);
  queue_.push_back(std::move(task));
}

std::size_t ManualTasks::pending() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

// fn runs on the caller's thread and has finished on return. A std::exception becomes the error
// text; anything else thrown passes through to the caller.
Result<void> ManualTasks::run_blocking_void(std::function<void()> fn) {
  if (refuse_blocking) return shell::fail(*refuse_blocking);
  if (stopped_) return shell::fail("the blocking pool has stopped");
  try {
    fn();
  } catch (const std::exception& e) {
    return shell::fail(e.what());
  }
  return {};
}

// Takes the oldest task first. stop() does not empty the queue, so tasks spawned before it still
// run here.
std::size_t ManualTasks::run_tasks() {
  std::size_t ran = 0;
  while (ran < drain_limit) {
    std::move_only_function<void()> task;
    {
      // The lock covers only the removal. The task runs without it because it may call spawn(),
      // which takes the same non-recursive mutex.
      std::lock_guard lock(mu_);
      if (queue_.empty()) break;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "ulvo: a task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "ulvo: a task failed\n");
    }
    ++ran;
  }
  return ran;
}

// ---- loop ----

class FakeBackend::Loop final : public MainLoop {
 public:
  // The constructing thread counts as the main thread from here on, so the fake must be built on
  // the thread that will call run().
  explicit Loop(FakeBackend& owner) : owner_(owner), main_(std::this_thread::get_id()) {}
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (ended_) return false;
    queue_.push_back(std::move(fn));
    return true;
  }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  // The first code wins: exit(3) followed by exit(0) keeps 3 and logs only "exit 3".
  void exit(int code) override {
    std::lock_guard lock(mu_);
    if (owner_.exit_requested) return;
    owner_.exit_requested = code;
    // The log belongs to the main thread; an exit asked elsewhere is written there at the next drain.
    if (on_main_thread()) owner_.log.push_back("exit " + std::to_string(code));
    else pending_log_ = "exit " + std::to_string(code);
  }
  // Writes to the unlocked log, so call it on the main thread only. The swap empties the pending
  // entry, which keeps it from being logged twice.
  void flush_log() {
    std::string entry;
    {
      std::lock_guard lock(mu_);
      entry.swap(pending_log_);
    }
    if (!entry.empty()) owner_.log.push_back(std::move(entry));
  }
  // Functions posted while draining run in the same call. The exit entry is flushed only at the
  // start, so one left by another thread midway waits for the next flush.
  std::size_t drain() {
    flush_log();
    std::size_t ran = 0;
    while (ran < drain_limit) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mu_);
        if (queue_.empty()) break;
        // Moved out so that it runs unlocked; a callback may itself call post() or exit(), which
        // lock this mutex.
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      try {
        fn();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "ulvo: a loop callback failed: %s\n", e.what());
      } catch (...) {
        std::fprintf(stderr, "ulvo: a loop callback failed\n");
      }
      ++ran;
    }
    return ran;
  }
  std::size_t waiting() {
    std::lock_guard lock(mu_);
    return queue_.size();
  }
  // Setting the flag and clearing the queue under one lock means no post() can slip in between;
  // later posts answer false.
  void end() {
    std::lock_guard lock(mu_);
    ended_ = true;
    queue_.clear();
  }
  std::optional<int> requested() {
    std::lock_guard lock(mu_);
    return owner_.exit_requested;
  }
  bool exit_asked() {
    std::lock_guard lock(mu_);
    return owner_.exit_requested.has_value();
  }

 private:
  FakeBackend& owner_;
  std::thread::id main_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;
  std::string pending_log_;
  bool ended_ = false;
};

// ---- windows ----

class FakeBackend::Win final : public BackendWindow {
 public:
  Win(FakeBackend& owner, std::string label) : owner_(owner), label_(std::move(label)) {}
  // The state record stays, marked destroyed, so a test can still read it through window_state().
  // The page leaves the map but lives on while a test holds its pointer.
  ~Win() override {
    owner_.log.push_back("destroy " + label_);
    if (auto it = owner_.windows_.find(label_); it != owner_.windows_.end()) it->second.destroyed = true;
    owner_.pages_.erase(label_);
  }
  Result<void> show() override {
    return act("show", [](FakeWindowState& s) { s.visible = true; });
  }
  Result<void> hide() override {
    return act("hide", [](FakeWindowState& s) { s.visible = false; });
  }
  Result<void> unminimize() override {
    return act("unminimize", [](FakeWindowState& s) { s.minimized = false; });
  }
  Result<void> set_focus() override {
    return act("focus", [](FakeWindowState& s) { s.focused = true; });
  }
  Result<void> minimize() override {
    return act("minimize", [](FakeWindowState& s) { s.minimized = true; });
  }
  // An injected failure returns before the event is posted. Success does not mark the record
  // destroyed; that happens when the core lets go of this object.
  Result<void> close() override {
    auto done = act("close", [](FakeWindowState&) {});
    if (!done) return done;
    // Reported from the loop, as a real toolkit reports it after the call returns.
    auto* owner = &owner_;
    // Copied because the posted function may run after this window object is gone, when capturing
    // this would dangle.
    auto label = label_;
    owner_.loop_->post([owner, label] {
      WindowEvent ev;
      ev.kind = WindowEvent::Destroyed;
      owner->host_->window_event(label, ev);
    });
    return {};
  }
  Result<bool> is_visible() override { return query("is_visible", [](FakeWindowState& s) { return s.visible; }); }
  Result<bool> is_minimized() override { return query("is_minimized", [](FakeWindowState& s) { return s.minimized; }); }
  Result<bool> is_focused() override { return query("is_focused", [](FakeWindowState& s) { return s.focused; }); }
  Result<void> set_inner_size(double w, double h) override {
    owner_.log.push_back("size " + label_ + " " + size_text(w) + "x" + size_text(h));
    if (auto f = owner_.failure("size", label_)) return shell::fail(*f);
    state().w = w;
    state().h = h;
    return {};
  }

 private:
  FakeWindowState& state() { return owner_.windows_[label_]; }
  // Logs first, then looks for an injected failure: a refused operation shows in the log but
  // leaves the state unchanged.
  template <class F>
  Result<void> act(const std::string& op, F f) {
    owner_.log.push_back(op + " " + label_);
    if (auto text = owner_.failure(op, label_)) return shell::fail(*text);
    f(state());
    return {};
  }
  // Same order as act(), with an "ask" prefix that keeps questions apart from operations in the
  // log.
  template <class F>
  Result<bool> query(const std::string& op, F f) {
    owner_.log.push_back("ask " + op + " " + label_);
    if (auto text = owner_.failure(op, label_)) return shell::fail(*text);
    return f(state());
  }
  FakeBackend& owner_;
  std::string label_;
};

// ---- dialogs and opener ----

class FakeBackend::DialogsImpl final : public Dialogs {
 public:
  explicit DialogsImpl(FakeBackend& owner) : owner_(owner) {}
  // The panel joins pending before the queue is consulted, so with an answer already queued, done
  // runs before the caller has the id.
  SavePanelId save(SaveRequest request, std::function<void(std::optional<Location>)> done) override {
    owner_.log.push_back("save " + request.suggested_name);
    owner_.save_requests.push_back(request);
    SavePanelId id = ++last_id_;
    pending.push_back({id, request.suggested_name, std::move(done)});
    answer_from_queue();
    return id;
  }
  // An id that was already answered or closed matches nothing and leaves no log entry.
  void close_save(SavePanelId panel) override {
    auto open = std::find_if(pending.begin(), pending.end(), [&](const Panel& p) { return p.id == panel; });
    if (open == pending.end()) return;
    owner_.log.push_back("close-save " + open->name);
    pending.erase(open);  // its done goes uncalled
  }
  // Pairs the oldest panel with the oldest answer until one side runs out: two panels and one
  // answer leave the second panel pending.
  void answer_from_queue() {
    while (!pending.empty() && !queued.empty()) {
      // Both entries leave their queues before done is called, because done may open another panel
      // and re-enter this loop.
      auto done = std::move(pending.front().done);
      pending.pop_front();
      auto answer = std::move(queued.front());
      queued.pop_front();
      apply(std::move(done), std::move(answer));
    }
  }
  static void apply(std::function<void(std::optional<Location>)> done, SaveAnswer answer) {
    switch (answer.kind) {
      case SaveAnswer::Choose: done(answer.location); break;
      case SaveAnswer::Cancel: done(std::nullopt); break;
      case SaveAnswer::Drop: break;  // destroyed uncalled
    }
  }
  struct Panel {
    SavePanelId id;
    std::string name;
    std::function<void(std::optional<Location>)> done;
  };
  std::deque<Panel> pending;
  std::deque<SaveAnswer> queued;

 private:
  FakeBackend& owner_;
  SavePanelId last_id_ = 0;
};

class FakeBackend::OpenerImpl final : public Opener {
 public:
  explicit OpenerImpl(FakeBackend& owner) : owner_(owner) {}
  Result<void> open_url(const std::string& url) override {
    // Checked before logging, unlike the window operations: a refused open appears neither in the
    // log nor in opened_urls.
    if (owner_.fail_open) return shell::fail(*owner_.fail_open);
    owner_.log.push_back("open " + url);
    owner_.opened_urls.push_back(url);
    return {};
  }

 private:
  FakeBackend& owner_;
};

// ---- pages ----

void FakePage::deliver(std::string message) {
  // Parsing without exceptions turns malformed text into a discarded value, which is still kept in
  // messages_ but fails the is_object() checks.
  auto parsed = Json::parse(message, nullptr, false);
  messages_.push_back(parsed);
  if (parsed.is_object() && parsed.value("kind", "") == "answer" && parsed.contains("call")) {
    auto call = parsed["call"].get<std::uint64_t>();
    // emplace keeps the first answer for a call number and ignores later ones. A missing "value"
    // reads as null.
    answers_.emplace(call, Answer{parsed.value("ok", false), parsed["value"]});
  }
}

std::uint64_t FakePage::invoke(std::string cmd, std::string args_text) {
  InvokeRequest request;
  request.secret = info_.secret;
  request.own_document = true;
  request.label = info_.label;
  request.cmd = std::move(cmd);
  request.args_text = std::move(args_text);
  return invoke_as(std::move(request));
}

std::uint64_t FakePage::invoke_as(InvokeRequest request) {
  // Zero asks for the page's next number, starting at 1. A number chosen by the test does not
  // advance the counter, so it should stay clear of the automatic ones.
  if (request.call == 0) request.call = next_call_++;
  // Read before the request is moved away, since the refusal below and the return value need it.
  auto call = request.call;
  auto accepted = host_->invoke(std::move(request));
  if (!accepted) answers_.emplace(call, Answer{false, accepted.error().text});
  return call;
}

std::optional<Answer> FakePage::answer(std::uint64_t call) const {
  auto it = answers_.find(call);
  if (it == answers_.end()) return std::nullopt;
  return it->second;
}

// A record without a handler counts as handler 0.
std::vector<Json> FakePage::events_for(std::uint64_t handler) const {
  std::vector<Json> out;
  for (const auto& m : messages_) {
    if (m.is_object() && m.value("kind", "") == "event" && m.value("handler", 0ull) == handler) out.push_back(m["event"]);
  }
  return out;
}

std::vector<Json> FakePage::events() const {
  std::vector<Json> out;
  for (const auto& m : messages_) {
    if (m.is_object() && m.value("kind", "") == "event") out.push_back(m["event"]);
  }
  return out;
}

// ---- the backend ----

FakeBackend::FakeBackend()
    : loop_(std::make_unique<Loop>(*this)),
      dialogs_(std::make_unique<DialogsImpl>(*this)),
      opener_(std::make_unique<OpenerImpl>(*this)) {
  last_fake = this;
}

FakeBackend::~FakeBackend() {
  // Destroying an older fake leaves the newer one registered; destroying the newest leaves null,
  // not the one before it.
  if (last_fake == this) last_fake = nullptr;
}

FakeBackend* FakeBackend::last() { return last_fake; }

Result<void> FakeBackend::init(BackendHost& host) {
  host_ = &host;
  return {};
}

MainLoop& FakeBackend::loop() { return *loop_; }

std::optional<int> FakeBackend::exit_request() const { return loop_->requested(); }

// Startup posts are drained before the body starts, and an exit requested by then skips the body
// altogether.
int FakeBackend::run(std::function<void()> on_ready) {
  on_ready();
  drain();
  if (body && !loop_->exit_asked()) {
    auto b = std::move(body);
    // A moved-from std::function has an unspecified value, so it is cleared explicitly to keep the
    // body from running twice.
    body = nullptr;
    b(host_->handle());
    settle();
  }
  if (!loop_->exit_asked()) loop_->exit(0);
  // Picks up an exit requested on another thread since the last drain, so the log is complete when
  // run() returns.
  loop_->flush_log();
  loop_->end();
  return *exit_requested;
}

Result<std::unique_ptr<BackendWindow>> FakeBackend::create_window(const WindowDesc& desc) {
  log.push_back("build " + desc.label);
  if (auto f = failure("build", desc.label)) return shell::fail(*f);
  FakeWindowState s;
  s.desc = desc;
  s.visible = desc.visible;
  s.focused = desc.focused;
  s.w = desc.w;
  s.h = desc.h;
  // Overwrites the record of an earlier window with this label, so its destroyed flag and size
  // start afresh.
  windows_[desc.label] = s;
  std::unique_ptr<BackendWindow> win = std::make_unique<Win>(*this, desc.label);
  if (auto_load) {
    if (auto page = load(desc.label); !page) {
      // The label is not registered yet only when the core did not create the window; nothing to load.
    }
  }
  if (on_build) on_build(desc.label);
  return win;
}

Result<void> FakeBackend::set_tray(const TrayDesc& desc, TrayCallbacks callbacks) {
  log.push_back("tray set");
  // A refused tray leaves the previous description and callbacks in place.
  if (fail_tray) return shell::fail(*fail_tray);
  tray_ = desc;
  // The stored copy is only for inspection through tray(); clicks go through tray_callbacks_.
  tray_->on_menu = nullptr;
  tray_->on_icon = nullptr;
  tray_callbacks_ = std::move(callbacks);
  return {};
}

void FakeBackend::release_tray() {
  log.push_back("tray release");
  tray_.reset();
  tray_callbacks_ = {};
}

Dialogs& FakeBackend::dialogs() { return *dialogs_; }
Opener& FakeBackend::opener() { return *opener_; }

std::string FakeBackend::transport_script() const {
  // Fake pages reach the host directly through FakePage::invoke(), so a script that tries to send
  // gets an error.
  return "function (config, receive) { return { send(message) { throw new Error('no transport in the fake'); } }; }";
}

std::unique_ptr<Tasks> FakeBackend::make_tasks() {
  auto t = std::make_unique<ManualTasks>();
  // The caller owns the runner; this plain pointer lets tasks() and settle() reach it and is valid
  // only while the runner lives.
  tasks_ = t.get();
  return t;
}

void FakeBackend::finish(int code) {
  log.push_back("finish " + std::to_string(code));
  finished_code = code;
}

std::size_t FakeBackend::drain() { return loop_->drain(); }
std::size_t FakeBackend::posted() const { return loop_->waiting(); }

// Stops after a round in which nothing ran. For a task that posts one function, round one runs the
// task, round two the function, and round three finds nothing. The round limit ends work that
// keeps feeding itself.
void FakeBackend::settle() {
  for (std::size_t round = 0; round < 1000; ++round) {
    std::size_t ran = drain();
    if (tasks_) ran += tasks_->run_tasks();
    if (ran == 0) return;
  }
}

// Creates a runner of its own if the core has not asked for one. A later make_tasks() replaces it,
// and settle() then no longer runs what was queued here.
ManualTasks& FakeBackend::tasks() {
  if (!tasks_) {
    tasks_owned_ = std::make_unique<ManualTasks>();
    tasks_ = tasks_owned_.get();
  }
  return *tasks_;
}

BackendHost& FakeBackend::host() { return *host_; }

std::shared_ptr<FakePage> FakeBackend::page(const std::string& label) {
  auto it = pages_.find(label);
  return it == pages_.end() ? nullptr : it->second;
}

// If the host refuses the load, the answer is null and the earlier page stays current. On success
// the old page is only replaced, so a test holding it can still call as that page.
std::shared_ptr<FakePage> FakeBackend::load(const std::string& label) {
  auto page = std::make_shared<FakePage>();
  page->host_ = host_;
  auto info = host_->begin_load(label, page, Json::object());
  if (!info) return nullptr;
  page->info_ = std::move(*info);
  pages_[label] = page;
  return page;
}

// Null means no window was built under this label. Records are never erased, so the pointer stays
// valid for the backend's lifetime and a rebuild changes what it shows.
const FakeWindowState* FakeBackend::window_state(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Handlers run inside window_event(), so the veto can be read straight after it. Destroyed is then
// sent directly, not through the loop as in Win::close().
void FakeBackend::request_close(const std::string& label) {
  log.push_back("close-request " + label);
  WindowEvent ev;
  ev.kind = WindowEvent::CloseRequested;
  host_->window_event(label, ev);
  if (ev.close_prevented()) return;
  log.push_back("close " + label);
  WindowEvent gone;
  gone.kind = WindowEvent::Destroyed;
  host_->window_event(label, gone);
}

// Changes the record without a log entry or an event, so the shell notices only when it asks
// is_minimized().
void FakeBackend::minimize(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.minimized = true;
}

void FakeBackend::blur(const std::string& label) {
  if (auto it = windows_.find(label); it != windows_.end()) it->second.focused = false;
}

void FakeBackend::fail(const std::string& op, const std::string& label, std::string text) {
  failures_[{op, label}] = std::move(text);
}

void FakeBackend::clear_failures() { failures_.clear(); }

// An exact label beats "*": with "a" set for any window and "b" for main, main fails with "b" and
// others with "a". Lookup does not use up the failure.
std::optional<std::string> FakeBackend::failure(const std::string& op, const std::string& label) const {
  if (auto it = failures_.find({op, label}); it != failures_.end()) return it->second;
  if (auto it = failures_.find({op, "*"}); it != failures_.end()) return it->second;
  return std::nullopt;
}

// Runs the callback at once on the calling thread; without a tray, or after release_tray(), it
// does nothing.
void FakeBackend::click_menu(const std::string& id) {
  if (tray_callbacks_.on_menu) tray_callbacks_.on_menu(id);
}

void FakeBackend::icon_event(const TrayIconEvent& event) {
  if (tray_callbacks_.on_icon) tray_callbacks_.on_icon(event);
}

// Answers a waiting panel immediately; otherwise the answer is kept for the next save.
void FakeBackend::queue_save(SaveAnswer answer) {
  dialogs_->queued.push_back(std::move(answer));
  dialogs_->answer_from_queue();
}

std::size_t FakeBackend::pending_saves() const { return dialogs_->pending.size(); }

// Answers the oldest panel. With none open the answer is discarded, not kept as queue_save()
// would.
void FakeBackend::answer_pending_save(SaveAnswer answer) {
  if (dialogs_->pending.empty()) return;
  auto done = std::move(dialogs_->pending.front().done);
  dialogs_->pending.pop_front();
  DialogsImpl::apply(std::move(done), std::move(answer));
}

// fake must be the backend app runs on, or the body is never called.
int run_with(App& app, FakeBackend& fake, std::function<void(AppHandle)> body) {
  fake.body = std::move(body);
  return app.run();
}

}  // namespace shell::fake

// The fake is the backend of every executable that links it.
std::unique_ptr<shell::Backend> shell::make_backend() { return std::make_unique<shell::fake::FakeBackend>(); }
