#pragma once
// The application built by make_builder() on the fake backend, with its Context from build_context().
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <capture/plugin/capture_plugin.hpp>
#include <shell/backend.hpp>
#include <shell/fake/fake_backend.hpp>

#include "app/context.hpp"
#include "app/start.hpp"

namespace ulvo::app::testing {

class AppHarness {
 public:
  explicit AppHarness(shell::Builder builder = make_builder(),
                      std::function<void(shell::Context&)> adjust = nullptr) {
    auto context = build_context();
    EXPECT_TRUE(context.has_value()) << (context ? "" : context.error().text);
    if (adjust) adjust(*context);
    auto backend = std::make_unique<shell::fake::FakeBackend>();
    fake_ = backend.get();
    app_ = std::make_unique<shell::Result<shell::App>>(builder.build(std::move(*context), std::move(backend)));
    EXPECT_TRUE(app_->has_value()) << (app_->has_value() ? "" : app_->error().text);
  }

  shell::fake::FakeBackend& fake() { return *fake_; }

  // Runs the loop with body as the test's body; answers the loop's exit code.
  int run(std::function<void(shell::AppHandle)> body) {
    return shell::fake::run_with(**app_, *fake_, std::move(body));
  }

  // Invokes cmd from the window's current page, runs the loop (not the tasks) and answers the call id.
  std::uint64_t invoke(const std::string& cmd, const std::string& args = "{}", const std::string& label = "main") {
    auto page = fake_->page(label);
    EXPECT_TRUE(page) << "no page in " << label;
    auto call = page->invoke(cmd, args);
    fake_->drain();
    return call;
  }
  std::optional<shell::Answer> answer(std::uint64_t call, const std::string& label = "main") {
    return fake_->page(label)->answer(call);
  }
  // Invokes, runs the tasks and the loop until both are idle, and answers the answer.
  shell::Answer call(const std::string& cmd, const std::string& args = "{}", const std::string& label = "main") {
    auto id = invoke(cmd, args, label);
    fake_->settle();
    auto got = answer(id, label);
    EXPECT_TRUE(got.has_value()) << cmd << " was not answered";
    return got.value_or(shell::Answer{false, "no answer"});
  }

  // Listens from the page of label for event with the given handler number.
  void listen(const std::string& event, std::uint64_t handler, const std::string& label = "main") {
    shell::Json args{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}};
    auto got = call("plugin:event|listen", args.dump(), label);
    EXPECT_TRUE(got.ok) << got.value.dump();
  }

 private:
  shell::fake::FakeBackend* fake_ = nullptr;
  std::unique_ptr<shell::Result<shell::App>> app_;
};

// Runs the fake loop until done holds.
inline void drain_until(shell::fake::FakeBackend& fake, const std::function<bool()>& done) {
  while (!done()) {
    if (fake.drain() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs work on a thread of its own while this (main) thread runs the loop, for work that waits for the main
// thread. Every such wait is bounded, so work always returns.
inline void run_beside_loop(shell::fake::FakeBackend& fake, const std::function<void()>& work) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  drain_until(fake, [&] { return done.load(); });
  worker.join();
}

// The queued tasks beside the loop, then the loop and the tasks until both are idle.
inline void settle_on_worker(shell::fake::FakeBackend& fake) {
  run_beside_loop(fake, [&] { fake.tasks().run_tasks(); });
  fake.settle();
}

// Opens a recording through the capture core on the linked (fake) audio backend; the test's XDG_DATA_HOME
// takes the file. Each call gets its own file name, so parallel tests never share one.
inline void open_recording(const shell::AppHandle& app) {
  static std::atomic<unsigned> count{0};
  auto core = capture::capture_core(app);
  ASSERT_TRUE(core) << "the capture plug-in is not set up";
  capture::StartRequest start;
  start.meeting_id = "app-test-" + std::to_string(::getpid()) + "-" + std::to_string(count++);
  auto started = core->start_capture(start);
  ASSERT_TRUE(started) << started.error().text();
}

// Whether the open recording's stop is pending (after the tray's stop); false with nothing open.
inline bool stop_pending(const shell::AppHandle& app) {
  auto core = capture::capture_core(app);
  return core && core->inspect([](const std::optional<capture::Recording>& r) { return r && r->pending_stop; });
}

inline std::string rejection(const shell::Answer& answer) {
  EXPECT_FALSE(answer.ok) << answer.value.dump();
  return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

}  // namespace ulvo::app::testing
