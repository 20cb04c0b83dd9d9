/*
 * Serves the shell's pages over HTTP from a server thread and its pool, while the calling thread
 * runs the queue loop. init sets up the routes and starts the server, run drives the loop and then
 * shuts the server down, so init has to come first. on_main lets another thread have work done on
 * the loop's thread and wait for the result. Both sides share the load channels through two maps
 * guarded by loads_mu_, which hold at most one current load for each window label.
 */
#include "loopback_backend.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <future>

#include "random_token.hpp"

namespace shell::loopback {

namespace {

// Open event streams each hold one server thread; 32 leaves room for several pages and their calls.
constexpr std::size_t server_threads = 32;

}  // namespace

// Passes dialog calls on to the virtual desktop. It holds only a reference, which stays valid
// because desktop_ is declared before dialogs_ and so is destroyed after it.
class LoopbackBackend::DialogsImpl final : public Dialogs {
 public:
  explicit DialogsImpl(VirtualDesktop& desk) : desk_(desk) {}
  SavePanelId save(SaveRequest request, std::function<void(std::optional<Location>)> done) override {
    return desk_.save(std::move(request), std::move(done));
  }
  void close_save(SavePanelId panel) override { desk_.close_save(panel); }

 private:
  VirtualDesktop& desk_;
};

class LoopbackBackend::OpenerImpl final : public Opener {
 public:
  explicit OpenerImpl(VirtualDesktop& desk) : desk_(desk) {}
  Result<void> open_url(const std::string& url) override { return desk_.open_url(url); }

 private:
  VirtualDesktop& desk_;
};

LoopbackBackend::LoopbackBackend()
    : loop_([this](int code) { log_->add("exit " + std::to_string(code)); }),
      dialogs_(std::make_unique<DialogsImpl>(desktop_)),
      opener_(std::make_unique<OpenerImpl>(desktop_)) {
  desktop_.on_destroyed = [this](const std::string& label, bool report) {
    // The loads end at once, whether or not the destruction is reported, so the window's streams
    // finish and its load ids stop resolving.
    end_loads_of(label);
    if (!report) return;
    // A close the core asked for: it hears of the destruction from the loop, not from inside its own call.
    loop_.post([this, label] {
      WindowEvent event;
      event.kind = WindowEvent::Destroyed;
      if (host_) host_->window_event(label, event);
    });
  };
}

// Also covers a backend whose run was never called. The channels are closed before the server
// stops, because a stream may be sleeping in wait_after and would otherwise hold its thread until
// that wait times out. After stop_serving the thread is no longer joinable and the join is
// skipped.
LoopbackBackend::~LoopbackBackend() {
  stopping_ = true;
  {
    std::lock_guard lock(loads_mu_);
    for (auto& [id, ch] : loads_) ch->close();
  }
  if (server_) server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
}

Result<void> LoopbackBackend::init(BackendHost& host) {
  host_ = &host;
  host.set_call_script(&script_);
  // Makes the calling thread the main one already now, so on_main_thread answers correctly before
  // run starts.
  loop_.adopt_current_thread();
  auto key = random_token();
  if (!key) return std::unexpected(key.error());
  key_ = std::move(*key);

  server_ = std::make_unique<httplib::Server>();
  server_->new_task_queue = [] { return new httplib::ThreadPool(server_threads); };
  // Short, so that stopping the server does not wait long for idle connections.
  server_->set_keep_alive_timeout(1);
  // The largest request body accepted: 64 * 1,048,576 = 67,108,864 bytes.
  server_->set_payload_max_length(64u << 20);
  // Runs ahead of every route, so no handler has to repeat the Host and Origin check. Unhandled
  // passes the request on to the routes.
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (request_allowed(req)) return httplib::Server::HandlerResponse::Unhandled;
    res.status = 403;
    res.set_content(std::string(not_our_page_text), "text/plain; charset=utf-8");
    return httplib::Server::HandlerResponse::Handled;
  });
  // The order counts: the server takes the first pattern that matches, and the page routes end
  // with a GET pattern that matches every path.
  add_control_routes();
  add_page_routes();

  // The system picks a free port. port_ is set before the server thread starts, so request
  // handlers can read it without a lock.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) return fail("the test host could not listen on 127.0.0.1");
  server_thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Listening begins on the other thread, so poll for it: up to 5000 sleeps of 1 ms, at least five
  // seconds before giving up.
  for (int i = 0; i < 5000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server_->is_running()) return fail("the test host's server did not start");
  return {};
}

std::string LoopbackBackend::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string LoopbackBackend::ready_line() const {
  // "main" stays null when the desktop has no page path for that window.
  Json info = {{"port", port_}, {"key", key_}, {"main", nullptr}};
  if (auto path = desktop_.page_path("main")) info["main"] = origin() + *path;
  return "ulvo-loopback ready " + dump_lossy(info);
}

int LoopbackBackend::run(std::function<void()> on_ready) {
  loop_.adopt_current_thread();
  // Posted rather than called, so on_ready already runs inside the loop and the line is printed
  // only after it returns.
  loop_.post([this, on_ready = std::move(on_ready)] {
    on_ready();
    // A failed start-up has already asked the loop to end: then there is nothing to announce.
    if (loop_.exit_requested()) return;
    std::string line = ready_line();
    std::fprintf(stdout, "%s\n", line.c_str());
    // Output to a pipe is buffered, so without the flush a waiting test might not see the line.
    std::fflush(stdout);
  });
  int code = loop_.run();
  stop_serving();
  return code;
}

void LoopbackBackend::stop_serving() {
  // The process ends (or restarts) right after the clean-up, so the last answers (a request_quit's null) go
  // out now: the streams get a moment to send what is queued, and the server finishes the requests it is
  // in (the 202 of the very call that ended the loop) before it stops.
  std::vector<std::shared_ptr<LoadChannel>> channels;
  {
    // Copy the pointers and let go of the lock, since server threads need it to look up channels
    // during the wait below.
    std::lock_guard lock(loads_mu_);
    for (auto& [id, ch] : loads_) channels.push_back(ch);
  }
  for (auto& ch : channels) ch->close();
  // One deadline for all channels together, so a load whose page never reads its stream delays the
  // exit by about half a second at most.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
  auto all_drained = [&] {
    for (auto& ch : channels)
      if (!ch->drained()) return false;
    return true;
  };
  while (!all_drained() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Set only after the wait: a stream checks this flag before it fetches messages, so setting it
  // earlier would cut off the last answers.
  stopping_ = true;
  if (server_) server_->stop();
  if (server_thread_.joinable()) server_thread_.join();
}

Result<std::unique_ptr<BackendWindow>> LoopbackBackend::create_window(const WindowDesc& desc) {
  auto token = random_token();
  if (!token) return std::unexpected(token.error());
  return desktop_.create_window(desc, std::move(*token));
}

Result<void> LoopbackBackend::set_tray(const TrayDesc& desc, TrayCallbacks callbacks) {
  desktop_.set_tray(desc, std::move(callbacks));
  return {};
}

void LoopbackBackend::release_tray() { desktop_.release_tray(); }
Dialogs& LoopbackBackend::dialogs() { return *dialogs_; }
Opener& LoopbackBackend::opener() { return *opener_; }

std::vector<Monitor> LoopbackBackend::monitors() { return desktop_.monitors(); }

// None when the test has taken the pointer away: then the pointer query fails, as it can on a real desktop.
std::optional<std::pair<double, double>> LoopbackBackend::cursor_position() { return desktop_.pointer(); }

std::string LoopbackBackend::transport_script() const { return std::string(transport_source()); }

// Must not be called on the loop's own thread, which would then wait for work that only it can
// run. The promise is shared because the posted function may still run after the caller has timed
// out and left.
Result<Json> LoopbackBackend::on_main(std::function<Result<Json>()> fn) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto future = promise->get_future();
  bool posted = loop_.post([promise, fn = std::move(fn)] {
    try {
      promise->set_value(fn());
    } catch (const std::exception& e) {
      // An exception becomes a failed result, so the waiting thread gets its text and the loop
      // does not see it.
      promise->set_value(fail(e.what()));
    }
  });
  if (!posted) return fail("the shell's loop has ended");
  if (future.wait_for(main_thread_wait) != std::future_status::ready)
    return fail("the shell's loop did not answer in time");
  try {
    return future.get();
  } catch (const std::future_error&) {
    return fail("the shell's loop ended before it answered");
  }
}

// Registers a new load for the window and retires the previous one. If the token or begin_load
// fails, the maps are untouched and the old load goes on. When "main" reloads from load A to load
// B, loads_ loses A and gains B, and current_load_ then maps "main" to B. This happens before the
// scripts are returned, so the page's stream request finds its channel.
Result<std::string> LoopbackBackend::start_load(const std::string& label) {
  auto id = random_token();
  if (!id) return std::unexpected(id.error());
  auto ch = std::make_shared<LoadChannel>(*id, label);
  Json settings = {{"invoke", "/__shell/invoke"}, {"stream", "/__shell/stream?load=" + *id}};
  // Called without loads_mu_ held, so the host's code never runs under that lock.
  auto info = host_->begin_load(label, ch, std::move(settings));
  if (!info) return std::unexpected(info.error());
  std::shared_ptr<LoadChannel> old;
  {
    std::lock_guard lock(loads_mu_);
    if (auto it = current_load_.find(label); it != current_load_.end()) {
      if (auto o = loads_.find(it->second); o != loads_.end()) {
        old = o->second;
        loads_.erase(o);
      }
    }
    loads_[*id] = ch;
    current_load_[label] = *id;
  }
  // A stream still on the old channel shares its ownership, sends what is queued and then ends.
  if (old) old->close();
  return info->joined_scripts();
}

// Answers null for an unknown, replaced or ended load. The shared pointer keeps the channel alive
// for a stream even after the maps drop it.
std::shared_ptr<LoadChannel> LoopbackBackend::channel(const std::string& load_id) const {
  std::lock_guard lock(loads_mu_);
  auto it = loads_.find(load_id);
  return it == loads_.end() ? nullptr : it->second;
}

void LoopbackBackend::end_loads_of(const std::string& label) {
  std::shared_ptr<LoadChannel> old;
  {
    std::lock_guard lock(loads_mu_);
    auto it = current_load_.find(label);
    // A window that never loaded a page, or whose load has already ended, has nothing to close.
    if (it == current_load_.end()) return;
    if (auto o = loads_.find(it->second); o != loads_.end()) {
      old = o->second;
      loads_.erase(o);
    }
    current_load_.erase(it);
  }
  if (old) old->close();
}

}  // namespace shell::loopback

namespace shell {

std::unique_ptr<Backend> make_backend() { return std::make_unique<loopback::LoopbackBackend>(); }

}  // namespace shell
