/*
 * Starts the application with its own builder and context, but places an observer between the GTK
 * backend and the core. run_observed wraps the linked backend in ObservedBackend, whose init hands
 * the inner backend an ObservingHost instead of the real host. Calls from the page then pass
 * through invoke, which notes times and arrivals and forwards the request. The caller owns the
 * ObservedStart and what its pointers lead to, so all of it must outlive the run; a null pointer
 * turns that kind of note off.
 */
#include "observed_app.hpp"

#include <chrono>
#include <cstdio>
#include <memory>

#include <shell/backend.hpp>
#include <shell/forwarding_backend.hpp>

#include "app/context.hpp"
#include "app/context_thread.hpp"
#include "app/start.hpp"

namespace page_bench {
namespace {

constexpr std::string_view capture_status_cmd = "plugin:capture|capture_status";
constexpr std::string_view early_take_cmd = "early_take";

// Passes every call of the backend to the core and notes the two moments on the way.
class ObservingHost final : public shell::BackendHost {
 public:
  ObservingHost(shell::BackendHost& inner, const ObservedStart& start)
      : inner_(inner), times_(start.times), arrivals_(start.arrivals) {}
  shell::AppHandle handle() const override { return inner_.handle(); }
  shell::Result<shell::PageLoadInfo> begin_load(std::string_view label, std::shared_ptr<shell::PageChannel> channel,
                                                shell::Json settings) override {
    return inner_.begin_load(label, std::move(channel), std::move(settings));
  }
  shell::Result<void> invoke(shell::InvokeRequest request) override {
    if (arrivals_ && request.cmd == early_take_cmd) {
      // The time is taken before the arguments are parsed, so that parsing does not delay it. Text
      // that is not valid JSON does not throw here; the call is then noted with an empty event
      // name.
      double at = steady_ms();
      shell::Json args = shell::Json::parse(request.args_text, nullptr, false);
      std::string event = args.is_object() && args.contains("event") && args["event"].is_string()
                              ? args["event"].get<std::string>() : std::string();
      arrivals_->add({at, std::move(event)});
    }
    if (times_) {
      double none = 0;
      // The exchange succeeds only while the value is still 0, so the first call's time stays and
      // later calls leave it alone. A failed exchange writes the stored value into none, which is
      // why it is a fresh local.
      times_->first_invoke.compare_exchange_strong(none, wall_ms());
      if (request.cmd == capture_status_cmd && request.reply) {
        // The answer is noted as it is handed to the web view, which is as close to the page as the shell gets.
        request.reply = [times = times_, reply = std::move(request.reply)](std::string message) {
          double unset = 0;
          times->first_capture_status_answer.compare_exchange_strong(unset, wall_ms());
          reply(std::move(message));
        };
      }
    }
    return inner_.invoke(std::move(request));
  }
  void window_event(std::string_view label, shell::WindowEvent& event) override { inner_.window_event(label, event); }
  shell::Result<shell::AssetHit> asset(std::string_view path) const override { return inner_.asset(path); }
  void set_call_script(shell::CallScript* script) override { inner_.set_call_script(script); }

 private:
  shell::BackendHost& inner_;
  StartTimes* times_;
  CallArrivals* arrivals_;
};

// The linked GTK backend, seen by the core through the observing host.
class ObservedBackend final : public shell::ForwardingBackend {
 public:
  ObservedBackend(std::unique_ptr<shell::Backend> inner, const ObservedStart& start)
      : ForwardingBackend(std::move(inner)), start_(start) {}
  // The observing host is kept in a member, not a local, because it has to last beyond this call.
  shell::Result<void> init(shell::BackendHost& host) override {
    host_ = std::make_unique<ObservingHost>(host, start_);
    return ForwardingBackend::init(*host_);
  }

 private:
  const ObservedStart& start_;
  std::unique_ptr<ObservingHost> host_;
};

}  // namespace

double wall_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

double steady_ms() {
  using namespace std::chrono;
  return duration<double, std::milli>(steady_clock::now().time_since_epoch()).count();
}

int run_observed(const ObservedStart& start) {
  shell::install_signal_handling();
  shell::Builder builder = ulvo::app::make_builder();
  if (!start.page_script.empty()) builder.plugin(shell::PluginBuilder("page-bench").js_init_script(start.page_script));
  if (start.on_ready) {
    // The callback is copied into the hook, which runs later than this block.
    builder.setup([on_ready = start.on_ready](shell::AppHandle app) -> shell::Result<void> {
      on_ready(app);
      return {};
    });
  }

  auto context = ulvo::app::context_on_thread(ulvo::app::build_context);
  if (!context) {
    std::fprintf(stderr, "page_bench: the context failed: %s\n", context.error().text.c_str());
    return ulvo::app::fatal_exit_code;
  }
  // An unset optional keeps the context's pages, while a set one replaces them even if its span is
  // empty. The span owns nothing, so the caller's table must live until the run ends.
  if (start.pages) context->assets = *start.pages;
  auto app = builder.build(std::move(*context), std::make_unique<ObservedBackend>(shell::make_backend(), start));
  if (!app) {
    std::fprintf(stderr, "page_bench: running the application failed: %s\n", app.error().text.c_str());
    return ulvo::app::fatal_exit_code;
  }
  return app->run();
}

}  // namespace page_bench
