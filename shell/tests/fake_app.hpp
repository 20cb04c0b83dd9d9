#pragma once
// A small application on the fake backend for the core's tests.
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <shell/app.hpp>
#include <shell/fake/fake_backend.hpp>

namespace shell::testing {

// A small authority table: sorted by key, as the application's is.
inline constexpr AuthorityEntry test_authority[] = {
    {"plugin:event|listen", Grant::main | Grant::card},
    {"plugin:event|unlisten", Grant::main | Grant::card},
    {"plugin:opener|open_url", Grant::main},
    {"plugin:resources|close", Grant::main | Grant::card},
    {"plugin:test|boom", Grant::main | Grant::card},
    {"plugin:test|echo", Grant::main | Grant::card},
    {"plugin:test|unclaimed", Grant::main | Grant::card},
    {"plugin:tray|new", Grant::main | Grant::card},
    {"plugin:updater|check", Grant::main},
    {"plugin:window|start_dragging", Grant::main},
};

inline Context test_context() {
  Context c;
  c.package = {"Ulvo", "0.1.144", "Ulvo", "test", "desktop"};
  c.identifier = "org.example.test";
  WindowDesc main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Ulvo";
  c.windows.push_back(main);
  c.authority = test_authority;
  return c;
}

inline WindowDesc window_desc(std::string label) {
  WindowDesc d;
  d.label = std::move(label);
  d.url = "card.html";
  return d;
}

// Builds the app on a fake backend the test keeps a pointer to.
struct FakeApp {
  fake::FakeBackend* fake = nullptr;
  std::optional<App> app;

  explicit FakeApp(Builder builder, Context context = test_context()) {
    auto backend = std::make_unique<fake::FakeBackend>();
    fake = backend.get();
    auto built = builder.build(std::move(context), std::move(backend));
    if (!built) ADD_FAILURE() << "build failed: " << built.error().text;
    else app.emplace(std::move(*built));
  }

  // Runs the loop with body inside it; answers the loop's code.
  int run(std::function<void(AppHandle)> body) { return fake::run_with(*app, *fake, std::move(body)); }

  // Sends a call from the window's current page, lets the loop and the tasks run, and answers the answer.
  std::optional<Answer> call(const std::string& label, const std::string& cmd, const std::string& args = "{}") {
    auto page = fake->page(label);
    if (!page) {
      ADD_FAILURE() << "no page in window " << label;
      return std::nullopt;
    }
    auto id = page->invoke(cmd, args);
    fake->settle();
    return page->answer(id);
  }
};

// Runs fn on a thread of its own while the fake loop on this (main) thread keeps turning, as a real loop
// would; answers fn's result. Bounded: at most 10 s.
template <class F>
auto off_main(fake::FakeBackend& fake, F fn) -> decltype(fn()) {
  std::optional<decltype(fn())> out;
  std::atomic<bool> done{false};
  std::thread t([&] {
    out.emplace(fn());
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done && std::chrono::steady_clock::now() < until) {
    fake.drain();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  t.join();
  fake.drain();
  return std::move(*out);
}

inline void build_window(AppHandle app, fake::FakeBackend& fake, const std::string& label) {
  auto made = off_main(fake, [&] { return app.build_window(window_desc(label)); });
  if (!made) ADD_FAILURE() << "building " << label << ": " << made.error().text;
}

inline std::string text_of(const std::optional<Answer>& a) {
  if (!a) return "<no answer>";
  if (a->ok) return "ok " + a->value.dump();
  return "rejected " + (a->value.is_string() ? a->value.get<std::string>() : a->value.dump());
}

}  // namespace shell::testing
