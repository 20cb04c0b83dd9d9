// Build, start-up order, windows, the tray, and the clean-up after the loop.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "fake_app.hpp"

namespace shell::testing {
namespace {

// Runs the application builder and its loop against a fake backend that logs window and tray
// operations as text, then compares the order of the entries. A test fills a Builder, FakeApp
// builds the application from it, and run takes a body that works while the loop is live and
// returns the exit code. Posted requests wait until settle lets the loop handle them. Callbacks
// that run before the test can reach the backend write to a shared Trace instead of the log.
struct Trace {
  std::vector<std::string> steps;
};

// Takes a pointer to a pointer because the backend is not known yet when the plug-in is described.
// The test fills its variable once FakeApp exists, and on_exit reads it only in the clean-up. The
// set-up callback runs earlier, while the variable is still null, so it must not use it.
PluginBuilder traced(const std::string& name, std::shared_ptr<Trace> trace, fake::FakeBackend** fake) {
  return PluginBuilder(name)
      .setup([name, trace](AppHandle app) -> Result<void> {
        trace->steps.push_back("setup " + name);
        // The extra step would break the exact list compared in StartUpOrder, so a main window
        // that exists during plug-in set-up fails the test.
        if (app.window("main")) trace->steps.push_back("main exists too early");
        return {};
      })
      .on_exit([name, fake](AppHandle) { (*fake)->log.push_back("on_exit " + name); });
}

TEST(Lifecycle, StartUpOrder) {
  auto trace = std::make_shared<Trace>();
  fake::FakeBackend* fake_ptr = nullptr;
  Builder b;
  for (auto name : {"one", "two", "three"}) b.plugin(traced(name, trace, &fake_ptr));
  EXPECT_EQ(b.plugin_names(), (std::vector<std::string>{"one", "two", "three"}));
  b.setup([trace](AppHandle app) -> Result<void> {
    trace->steps.push_back(app.window("main") ? "hook sees main" : "hook without main");
    return {};
  });
  FakeApp f(std::move(b));
  // Must be set before run, because the on_exit callbacks dereference it when the loop has ended.
  fake_ptr = f.fake;
  // Plug-ins are set up while building, in registration order, before the loop.
  EXPECT_EQ(trace->steps, (std::vector<std::string>{"setup one", "setup two", "setup three"}));
  int code = f.run([&](AppHandle) {
    EXPECT_EQ(trace->steps.back(), "hook sees main");
    EXPECT_EQ(f.fake->log.front(), "build main");
  });
  EXPECT_EQ(code, 0);
  // Three set-ups and one hook: nothing ran a second time during the loop or the clean-up.
  EXPECT_EQ(trace->steps.size(), 4u);
}

TEST(Lifecycle, InitScriptsBridgeFirstThenPluginsInOrder) {
  Builder b;
  b.plugin(PluginBuilder("zeta").js_init_script("window.__z = 1;"));
  b.plugin(PluginBuilder("no-script"));
  b.plugin(PluginBuilder("alpha").js_init_script("window.__a = 2;"));
  FakeApp f(std::move(b));
  f.run([&](AppHandle app) {
    build_window(app, *f.fake, "card-2");
    for (const char* label : {"main", "card-2"}) {
      for (int load = 0; load < 2; ++load) {
        // The first round takes the page the window was built with, generation 1; the second
        // reloads it and gets generation 2. Both must carry the full set of scripts.
        auto page = load == 0 ? f.fake->page(label) : f.fake->load(label);
        ASSERT_NE(page, nullptr);
        const auto& scripts = page->info().init_scripts;
        // The bridge, zeta and alpha make three. A plug-in without a script adds no empty entry,
        // and registration order counts, not the alphabet.
        ASSERT_EQ(scripts.size(), 3u) << label;
        EXPECT_NE(scripts[0].find("__ULVO_SHELL__"), std::string::npos);
        EXPECT_NE(scripts[0].find(page->info().secret), std::string::npos);
        EXPECT_EQ(scripts[1], "window.__z = 1;");
        EXPECT_EQ(scripts[2], "window.__a = 2;");
        EXPECT_EQ(page->info().label, label);
        EXPECT_EQ(page->info().generation, static_cast<std::uint64_t>(load + 1));
      }
    }
    EXPECT_FALSE(f.fake->host().begin_load("nowhere", nullptr, Json::object()).has_value());
  });
}

TEST(Lifecycle, BuildRefusals) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {
      {{""}, "invalid plug-in name \"\""},
      {{"Capture"}, "invalid plug-in name \"Capture\""},
      {{"a_b"}, "invalid plug-in name \"a_b\""},
      {{"ok-1", "ok-1"}, "plug-in ok-1 is registered twice"},
      {{"event"}, "plug-in event is registered twice"},  // the built-ins come first
  };
  for (const auto& c : cases) {
    Builder b;
    // plugin takes any name without complaint; a bad or repeated one is reported only by build.
    for (const auto& n : c.names) b.plugin(PluginBuilder(n));
    auto built = b.build(test_context(), std::make_unique<fake::FakeBackend>());
    ASSERT_FALSE(built.has_value());
    EXPECT_EQ(built.error().text, c.expected);
  }
  Builder failing;
  failing.plugin(PluginBuilder("fine"));
  failing.plugin(PluginBuilder("broken").setup([](AppHandle) -> Result<void> { return fail("no device"); }));
  auto built = failing.build(test_context(), std::make_unique<fake::FakeBackend>());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().text, "plug-in broken failed to set up: no device");

  Context unsorted = test_context();
  // The two keys stand in descending order, and build has to refuse such a table.
  static constexpr AuthorityEntry backwards[] = {{"plugin:b|x", 1}, {"plugin:a|x", 1}};
  unsorted.authority = backwards;
  EXPECT_FALSE(Builder().build(unsorted, std::make_unique<fake::FakeBackend>()).has_value());
}

TEST(Lifecycle, FailedStartEndsWith101) {
  {
    Builder b;
    bool hook_ran = false;
    b.setup([&](AppHandle) -> Result<void> {
      hook_ran = true;
      return {};
    });
    FakeApp f(std::move(b));
    // With main refused by the backend, start-up stops before the hook and the body, and run
    // reports it by its exit code and one line on stderr.
    f.fake->fail("build", "main", "no display");
    ::testing::internal::CaptureStderr();
    int code = f.run([](AppHandle) { ADD_FAILURE() << "the body must not run"; });
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_FALSE(hook_ran);
    EXPECT_EQ(err, "Failed to setup app: no display\n");
  }
  // A returned error and a thrown exception must end alike: the same code, and the text behind the
  // same prefix.
  for (bool throws : {false, true}) {
    Builder b;
    b.setup([throws](AppHandle) -> Result<void> {
      if (throws) throw std::runtime_error("tray icon missing");
      return fail("asset not found: the icon");
    });
    FakeApp f(std::move(b));
    ::testing::internal::CaptureStderr();
    int code = f.run([](AppHandle) {});
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, throws ? "Failed to setup app: tray icon missing\n" : "Failed to setup app: asset not found: the icon\n");
  }
}

TEST(Lifecycle, CleanUpOrder) {
  fake::FakeBackend* fake_ptr = nullptr;
  auto trace = std::make_shared<Trace>();
  Builder b;
  b.plugin(traced("first", trace, &fake_ptr));
  b.plugin(traced("second", trace, &fake_ptr));
  FakeApp f(std::move(b));
  fake_ptr = f.fake;
  int code = f.run([&](AppHandle app) {
    build_window(app, *f.fake, "card-1");
    TrayDesc tray;
    tray.id = "ulvo";
    ASSERT_TRUE(app.build_tray(tray).has_value());
    // Drops the entries from building, so the log compared after run holds only the exit and the
    // clean-up.
    f.fake->log.clear();
    app.request_exit(0);
    // At most the request itself may be logged here; no window is taken down while the body is
    // still running.
    EXPECT_TRUE(f.fake->log.empty() || f.fake->log == std::vector<std::string>{"exit 0"});
  });
  EXPECT_EQ(code, 0);
  // Each window is hidden before it is destroyed, main first. Plug-ins end in reverse order of
  // registration, after the windows and the tray, so "second" ends while "first" has not yet
  // ended.
  EXPECT_EQ(f.fake->log, (std::vector<std::string>{"exit 0", "hide main", "destroy main", "hide card-1", "destroy card-1",
                                                    "tray release", "on_exit second", "on_exit first"}));
  EXPECT_TRUE(f.fake->tasks().stopped());
  // A normal exit returns through run and leaves this empty. It gets a value when the shell ends
  // the process itself, as the late request below shows.
  EXPECT_FALSE(f.fake->finished_code.has_value());

  // The loop has ended: a later request cannot reach it, so the process would end at once.
  f.app->handle().request_exit(0);
  EXPECT_EQ(f.fake->finished_code, 0);
  EXPECT_EQ(std::count(f.fake->log.begin(), f.fake->log.end(), "on_exit first"), 1);  // the clean-up ran once
}

TEST(Lifecycle, RestartEndsTheLoopWithTheRestartCode) {
  FakeApp f{Builder()};
  int code = f.run([&](AppHandle app) { app.request_restart(); });
  EXPECT_EQ(code, restart_code);
  EXPECT_EQ(f.fake->log.front(), "build main");
  // A restart travels through the loop as an ordinary exit whose code is the largest 32-bit signed
  // number, so the clean-up is the same as for any exit.
  EXPECT_EQ(f.fake->log[1], "exit 2147483647");
  // A restart asked before the loop runs cannot reach it: clean up and restart at once.
  FakeApp g{Builder()};
  g.app->handle().request_restart();
  EXPECT_EQ(g.fake->finished_code, restart_code);
}

TEST(Lifecycle, SigtermAsksTheLoopToExitWithZero) {
  FakeApp f{Builder()};
  int code = f.run([&](AppHandle) {
    // The guard is the application's; the shell just ends the loop normally.
    ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
    // The request may show up a little after kill returns, so this polls, for at most 2000 * 5 ms
    // = 10 seconds.
    for (int i = 0; i < 2000 && !f.fake->exit_request(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(f.fake->exit_request(), 0);
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(f.fake->log.back(), "destroy main");  // the normal clean-up ran
  // SIGPIPE is ignored: a write to a closed pipe is an error value, not the end of the process.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // With the read end closed, this write raises SIGPIPE, whose default action would end the test
  // program right here.
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
}

// The posted forms run only when the loop does, and a close request is the one a user's close makes.
TEST(Lifecycle, PostedCloseRequestsAndResizes) {
  Builder b;
  std::vector<std::string> seen;
  b.on_window_event([&](AppHandle, Window& w, WindowEvent& ev) {
    if (ev.kind == WindowEvent::CloseRequested) seen.push_back(w.label() + " close-requested");
    // Only main refuses to close, so the same request leaves main open and destroys card-3.
    if (ev.kind == WindowEvent::CloseRequested && w.label() == "main") ev.prevent_close();
  });
  FakeApp f(std::move(b));
  f.run([&](AppHandle app) {
    build_window(app, *f.fake, "card-3");
    auto main = app.window("main");
    auto card = app.window("card-3");
    // Remembers the length of the log, so that later checks see just the entries added since.
    auto mark = f.fake->log.size();
    EXPECT_TRUE(card->request_inner_size(404, 163.5).has_value());
    EXPECT_TRUE(main->request_close().has_value());
    EXPECT_TRUE(card->request_close().has_value());
    EXPECT_EQ(f.fake->log.size(), mark);  // nothing yet: all three wait for the loop
    EXPECT_TRUE(seen.empty());
    f.fake->settle();
    EXPECT_EQ(seen, (std::vector<std::string>{"main close-requested", "card-3 close-requested"}));
    EXPECT_EQ(std::vector<std::string>(f.fake->log.begin() + static_cast<std::ptrdiff_t>(mark), f.fake->log.end()),
              (std::vector<std::string>{"size card-3 404x163.5", "close card-3", "destroy card-3"}));
    EXPECT_NE(app.window("main"), nullptr);
    EXPECT_EQ(app.window("card-3"), nullptr);
    // A window gone by the time the loop runs the request is left alone.
    EXPECT_TRUE(card->request_inner_size(404, 100).has_value());
    mark = f.fake->log.size();
    f.fake->settle();
    EXPECT_EQ(f.fake->log.size(), mark);
  });
}

TEST(Lifecycle, WindowsAndTheirEvents) {
  Builder b;
  std::vector<std::string> seen;
  b.on_window_event([&](AppHandle, Window& w, WindowEvent& ev) {
    seen.push_back(w.label() + (ev.kind == WindowEvent::CloseRequested ? " close-requested"
                                : ev.kind == WindowEvent::Destroyed    ? " destroyed"
                                                                       : " other"));
    if (ev.kind == WindowEvent::CloseRequested && w.label() == "main") {
      ev.prevent_close();
      (void)w.hide();
    }
  });
  // Registered second and throws on every event. The exception must end up on stderr without
  // stopping the loop or undoing the prevent_close of the first listener.
  b.on_window_event([&](AppHandle, Window&, WindowEvent&) { throw std::runtime_error("listener bug"); });
  FakeApp f(std::move(b));
  f.run([&](AppHandle app) {
    build_window(app, *f.fake, "card-3");
    ::testing::internal::CaptureStderr();
    f.fake->request_close("main");
    f.fake->request_close("card-3");
    f.fake->settle();
    auto err = ::testing::internal::GetCapturedStderr();
    // main has no "destroyed" entry because its close was prevented; card-3 goes through both
    // steps.
    EXPECT_EQ(seen, (std::vector<std::string>{"main close-requested", "card-3 close-requested", "card-3 destroyed"}));
    EXPECT_NE(err.find("listener bug"), std::string::npos);
    ASSERT_NE(app.window("main"), nullptr);
    EXPECT_EQ(app.window("card-3"), nullptr);
    EXPECT_FALSE(f.fake->window_state("main")->visible);

    // Operations in order, failures as values, and "gone" after the window is.
    auto main = app.window("main");
    // The forced failure comes back as the error of show, yet the attempt is logged, which is why
    // "show main" opens the five entries compared below.
    f.fake->fail("show", "main", "not now");
    EXPECT_EQ(main->show().error().text, "not now");
    EXPECT_TRUE(main->unminimize().has_value());
    EXPECT_TRUE(main->set_focus().has_value());
    EXPECT_TRUE(main->set_inner_size(404, 200).has_value());
    EXPECT_EQ(main->is_focused(), true);
    f.fake->clear_failures();
    auto tail = std::vector<std::string>(f.fake->log.end() - 5, f.fake->log.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"show main", "unminimize main", "focus main", "size main 404x200",
                                              "ask is_focused main"}));

    // From another thread the same operations go through the loop.
    f.fake->minimize("main");
    EXPECT_EQ(off_main(*f.fake, [&] { return main->is_minimized(); }), true);
    EXPECT_TRUE(off_main(*f.fake, [&] { return main->unminimize(); }).has_value());
    EXPECT_EQ(off_main(*f.fake, [&] { return main->is_minimized(); }), false);

    // The listener above still prevents each close request for main, but the window is gone after
    // this, so close is not subject to that refusal.
    EXPECT_TRUE(main->close().has_value());
    f.fake->settle();
    // The handle held here outlives the window and answers with an error value.
    EXPECT_EQ(main->show().error().text, "window main is gone");
    EXPECT_EQ(app.window("main"), nullptr);
    EXPECT_EQ(f.fake->page("main"), nullptr);
  });
}

TEST(Lifecycle, TrayCallbacksAreGuarded) {
  FakeApp f{Builder()};
  f.run([&](AppHandle app) {
    std::vector<std::string> clicks;
    TrayDesc tray;
    tray.id = "ulvo";
    tray.menu = {{MenuEntry::Item, "quit", "Изход", true}, {MenuEntry::Separator, "", "", true}};
    tray.on_menu = [&](AppHandle, const std::string& id) {
      clicks.push_back(id);
      if (id == "bad") throw std::runtime_error("menu bug");
    };
    ASSERT_TRUE(app.build_tray(tray).has_value());
    ASSERT_TRUE(f.fake->tray().has_value());
    EXPECT_EQ(f.fake->tray()->menu[0].text, "Изход");
    ::testing::internal::CaptureStderr();
    f.fake->click_menu("quit");
    f.fake->click_menu("bad");
    // This tray was given no handler for icon events. The event must add nothing to stderr, which
    // the exact comparison below would show.
    f.fake->icon_event({});
    auto err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(clicks, (std::vector<std::string>{"quit", "bad"}));
    EXPECT_EQ(err, "ulvo: the tray menu handler failed: menu bug\n");
  });
}

TEST(Lifecycle, MonitorsPointerAndState) {
  Builder b;
  b.manage(std::string("first"));
  b.manage(std::string("second"));  // once per type
  FakeApp f(std::move(b));
  // The second monitor starts at x = 1920, so the point (2000, 10) lies on it and its scale of 2.0
  // tells which one was found. A point at x = -5 is left of both.
  f.fake->monitors_list = {{0, 0, 1920, 1080, 1.0}, {1920, 0, 1280, 1024, 2.0}};
  f.fake->cursor = std::pair{2000.0, 10.0};
  f.run([&](AppHandle app) {
    EXPECT_EQ(app.state<std::string>(), "first");
    // The first value of a type stays: manage returns false for a second string and true for the
    // first int.
    EXPECT_FALSE(app.manage(std::string("third")));
    EXPECT_TRUE(app.manage(42));
    EXPECT_EQ(app.state<int>(), 42);
    // Asking for a type that was not managed throws instead of returning an empty value.
    EXPECT_THROW(app.state<double>(), std::logic_error);
    EXPECT_EQ(app.cursor_position(), (std::pair{2000.0, 10.0}));
    EXPECT_EQ(app.monitor_from_point(2000, 10)->scale, 2.0);
    EXPECT_EQ(app.primary_monitor()->w, 1920);
    EXPECT_FALSE(app.monitor_from_point(-5, 10).has_value());
    EXPECT_EQ(off_main(*f.fake, [&] { return app.primary_monitor(); })->w, 1920);
  });
}

}  // namespace
}  // namespace shell::testing
