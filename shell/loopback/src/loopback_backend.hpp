#pragma once
// The loopback backend: the shell's pages served to a real browser on 127.0.0.1, for tests and development.
//
// Protocol (every request must carry Host "127.0.0.1:PORT"; a present Origin must be "http://127.0.0.1:PORT";
// anything else gets 403 with the refusal text):
//  - GET <page>?w=TOKEN with Sec-Fetch-Dest: document: the page from the asset table ("/__fixture/<path>"
//    from the fixture table), with the load's init scripts as the first element of <head>. TOKEN names the
//    window; it survives reloads and other query changes.
//  - POST /__shell/invoke, header x-ulvo-secret: the load secret, body {"call": N, "cmd": "...",
//    "args": "<the arguments as JSON text>"}: 202 at once; the answer follows on the load's stream.
//  - GET /__shell/stream?load=ID: the load's EventSource (answers and events, with SSE ids; Last-Event-ID
//    resends what a reconnecting stream missed).
//  - /__shell/control/*, header x-ulvo-key: the launch key: the test's view of the virtual desktop, the
//    log of acts and calls, and scripted answers.
// At loop-ready one line goes to stdout:
//   ulvo-loopback ready {"port":P,"key":"K","main":"http://127.0.0.1:P/index.html?w=T"}
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <shell/backend.hpp>

#include "activity_log.hpp"
#include "load_channel.hpp"
#include "queue_loop.hpp"
#include "scripted_answers.hpp"
#include "virtual_desktop.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace shell::loopback {

std::string_view transport_source();

class LoopbackBackend final : public Backend {
 public:
  LoopbackBackend();
  ~LoopbackBackend() override;

  Result<void> init(BackendHost& host) override;
  MainLoop& loop() override { return loop_; }
  int run(std::function<void()> on_ready) override;
  Result<std::unique_ptr<BackendWindow>> create_window(const WindowDesc& desc) override;
  Result<void> set_tray(const TrayDesc& desc, TrayCallbacks callbacks) override;
  void release_tray() override;
  Dialogs& dialogs() override;
  Opener& opener() override;
  std::vector<Monitor> monitors() override;
  std::optional<std::pair<double, double>> cursor_position() override;
  std::string transport_script() const override;

 private:
  class DialogsImpl;
  class OpenerImpl;

  std::string origin() const;
  void stop_serving();
  std::string ready_line() const;
  // Runs fn on the main thread and waits for it (bounded); fails when the loop cannot take it.
  Result<Json> on_main(std::function<Result<Json>()> fn);
  Result<Json> run_act_on_main(std::function<void()> act);

  // Routes (page_routes.cpp, control_routes.cpp).
  void add_page_routes();
  void add_control_routes();
  bool request_allowed(const httplib::Request& req) const;
  void serve_page(const httplib::Request& req, httplib::Response& res);
  void serve_invoke(const httplib::Request& req, httplib::Response& res);
  void serve_stream(const httplib::Request& req, httplib::Response& res);

  // Page loads. start_load mints a load of the window and answers its init scripts, joined.
  Result<std::string> start_load(const std::string& label);
  std::shared_ptr<LoadChannel> channel(const std::string& load_id) const;
  void end_loads_of(const std::string& label);

  // Shared with the outcome callbacks of calls, which may answer after the backend has gone.
  std::shared_ptr<ActivityLog> log_ = std::make_shared<ActivityLog>();
  VirtualDesktop desktop_{*log_};
  ScriptedAnswers script_{log_};
  QueueLoop loop_;
  BackendHost* host_ = nullptr;
  std::unique_ptr<DialogsImpl> dialogs_;
  std::unique_ptr<OpenerImpl> opener_;

  std::unique_ptr<httplib::Server> server_;
  std::thread server_thread_;
  int port_ = 0;
  std::string key_;
  std::atomic<bool> stopping_{false};

  mutable std::mutex loads_mu_;
  std::map<std::string, std::shared_ptr<LoadChannel>> loads_;  // by load id
  std::map<std::string, std::string> current_load_;             // label -> load id
};

}  // namespace shell::loopback
