#pragma once
// The application built by make_builder() on the fake backend, with its Context from build_context().
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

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

inline std::string rejection(const shell::Answer& answer) {
  EXPECT_FALSE(answer.ok) << answer.value.dump();
  return answer.value.is_string() ? answer.value.get<std::string>() : answer.value.dump();
}

}  // namespace ulvo::app::testing
