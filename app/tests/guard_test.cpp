// The quit and restart guard on the fake clock, the main window's policy and the close listener.
#include <map>

#include <capture/plugin/capture_plugin.hpp>

#include "app/guard.hpp"
#include "app/own_commands.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using namespace std::chrono_literals;
using testing::AppHarness;

// A page load of "main" whose events are written into the fake's log, so the log shows window operations and
// events in the order they happened.
class LoggingPage final : public shell::PageChannel, public std::enable_shared_from_this<LoggingPage> {
 public:
  explicit LoggingPage(shell::fake::FakeBackend& fake) : fake_(fake) {}
  // Sorts each message by its `kind`. An event becomes one log line, "event <name> <payload>",
  // with the payload as JSON text, so a string payload keeps its quotes in the log. Everything
  // else is taken as the answer to a call and filed under that call's number.
  void deliver(std::string message) override {
    auto m = shell::Json::parse(message);
    if (m["kind"] == "event") {
      fake_.log.push_back("event " + m["event"]["event"].get<std::string>() + " " + m["event"]["payload"].dump());
    } else {
      answers[m["call"].get<std::uint64_t>()] = shell::Answer{m["ok"].get<bool>(), m["value"]};
    }
  }
  // Loads this page into "main" and listens for "ulvo://tray".
  void open() {
    // `shared_from_this` needs the page to be owned by a `shared_ptr` already, so a page on the
    // stack would throw here.
    auto load = fake_.host().begin_load("main", shared_from_this(), shell::Json::object());
    ASSERT_TRUE(load) << load.error().text;
    // Every later request carries this secret, so `open` has to run before a test uses `invoke`.
    secret_ = load->secret;
    ASSERT_TRUE(invoke("plugin:event|listen", R"({"event":"ulvo://tray","target":{"kind":"Any"},"handler":1})").ok);
  }
  // Sends one command and settles the loop and tasks before looking for the answer. A request the
  // host turns away and a call without an answer both come back with `ok` false, the first with
  // the host's error text.
  shell::Answer invoke(const std::string& cmd, const std::string& args = "{}") {
    shell::InvokeRequest request;
    request.secret = secret_;
    request.own_document = true;
    request.label = "main";
    // Counts from 1, and each call has its own number, so a later answer cannot overwrite an
    // earlier one in `answers`. The lookup below uses `calls_` because `request` has been moved
    // from by then.
    request.call = ++calls_;
    request.cmd = cmd;
    request.args_text = args;
    auto accepted = fake_.host().invoke(std::move(request));
    if (!accepted) return shell::Answer{false, accepted.error().text};
    fake_.settle();
    auto it = answers.find(calls_);
    return it == answers.end() ? shell::Answer{false, "no answer"} : it->second;
  }
  std::map<std::uint64_t, shell::Answer> answers;

 private:
  // Held by reference: the fake must outlive the page.
  shell::fake::FakeBackend& fake_;
  std::string secret_;
  std::uint64_t calls_ = 0;
};

// `by` is read for `advance` alone; the other kinds leave it at zero.
struct Step {
  enum Kind { open, close, advance, record } kind;
  std::chrono::milliseconds by{0};
};

struct GuardCase {
  const char* name;
  std::vector<Step> steps;
  const char* command;      // request_quit or request_restart
  std::optional<int> exit;  // the loop's exit code, or nullopt: refused
};

// GoogleTest finds this through the namespace of `GuardCase`, so it must stay beside the type. A
// failing case is then shown by its name.
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class Guard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(Guard, DecidesByRecordingAndHandover) {
  const GuardCase& c = GetParam();
  AppHarness h;
  auto& fake = h.fake();
  // Taken after the steps and compared again after the command: asking to quit or restart must
  // leave the handover's instant as it was, even one that has run out.
  std::optional<Handover::Instant> handover_before;
  int code = h.run([&](shell::AppHandle app) {
    auto page = std::make_shared<LoggingPage>(fake);
    page->open();
    for (const Step& step : c.steps) {
      switch (step.kind) {
        case Step::open: app.state<Handover>().open(app.clock().now()); break;
        case Step::close: app.state<Handover>().close(); break;
        case Step::advance: fake.clock_ref().advance(step.by); break;
        case Step::record: testing::open_recording(app); break;
      }
    }
    handover_before = app.state<Handover>().opened();
    // The page load and the steps may have logged too. The refusal check below reads the log from
    // its first entry, so it has to start empty here.
    fake.log.clear();
    auto got = page->invoke(c.command);
    // A refusal is no error for the page: the command answers null with `ok` true whether the
    // program exits or not. The difference shows in the exit request and in the event.
    EXPECT_TRUE(got.ok) << got.value.dump();
    EXPECT_EQ(got.value, shell::Json(nullptr));
    EXPECT_EQ(app.state<Handover>().opened(), handover_before);
  });
  if (c.exit) {
    EXPECT_EQ(code, *c.exit);
    EXPECT_EQ(fake.exit_requested, c.exit);
  } else {
    // Refused: the window comes forward first, then every window hears why.
    std::vector<std::string> expected = {"show main", "unminimize main", "focus main",
                                         "event ulvo://tray \"quit-while-recording\""};
    // Stops the test before `begin() + 4` could run past the end of a shorter log.
    ASSERT_GE(fake.log.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(fake.log.begin(), fake.log.begin() + 4), expected);
    // More entries may follow the first four, but the event must not be sent twice.
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), expected[3]), 1);
    // The test body ended without an exit request, so the fake asked for 0 only afterwards.
    EXPECT_EQ(code, 0);
  }
}

using S = Step;
constexpr int restart = shell::restart_code;

// A handover blocks for less than 30 s: at 29999 ms the command is refused, at exactly 30 s it
// goes through. Opening again restarts the time: in `handover_reopened` the command comes 40 s
// after the first opening but 20 s after the second, so it is refused. An open recording refuses
// whatever the handover says. The prefix makes this suite "Table/Guard", apart from the plain
// "Guard" test below.
INSTANTIATE_TEST_SUITE_P(
    Table, Guard,
    ::testing::Values(
        GuardCase{"idle_quit", {}, "request_quit", 0},
        GuardCase{"idle_restart", {}, "request_restart", restart},
        GuardCase{"handover_10s", {{S::open}, {S::advance, 10s}}, "request_quit", std::nullopt},
        GuardCase{"handover_29999ms", {{S::open}, {S::advance, 29999ms}}, "request_quit", std::nullopt},
        GuardCase{"handover_30s", {{S::open}, {S::advance, 30s}}, "request_quit", 0},
        GuardCase{"handover_opened_then_closed", {{S::open}, {S::advance, 1s}, {S::close}}, "request_quit", 0},
        GuardCase{"handover_reopened", {{S::open}, {S::advance, 20s}, {S::open}, {S::advance, 20s}}, "request_quit",
                  std::nullopt},
        GuardCase{"handover_old_instant", {{S::open}, {S::advance, 3600s}}, "request_quit", 0},
        GuardCase{"recording", {{S::record}}, "request_quit", std::nullopt},
        GuardCase{"recording_with_closed_handover", {{S::record}, {S::open}, {S::close}}, "request_quit", std::nullopt},
        GuardCase{"recording_with_old_handover", {{S::record}, {S::open}, {S::advance, 60s}}, "request_quit",
                  std::nullopt},
        GuardCase{"restart_handover_10s", {{S::open}, {S::advance, 10s}}, "request_restart", std::nullopt},
        GuardCase{"restart_handover_30s", {{S::open}, {S::advance, 30s}}, "request_restart", restart},
        GuardCase{"restart_recording", {{S::record}}, "request_restart", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// The tray's stop is only a request: the recording still counts as open after it, so the guard
// must go by the open recording and not by the wish to stop.
TEST(Guard, TrayStopLeavesTheRecordingOpenSoQuittingStaysRefused) {
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    testing::open_recording(app);
    capture::request_tray_stop(app);
    EXPECT_TRUE(capture::is_recording(app));
    ASSERT_TRUE(h.call("request_quit").ok);
    EXPECT_FALSE(h.fake().exit_requested);
  });
}

TEST(Guard, RestartOfAVanishedExecutableIsRejectedAndTheProgramLives) {
  // `mkdtemp` writes the final name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char dir_template[] = "/tmp/ulvo-restart-XXXXXX";
  ASSERT_TRUE(::mkdtemp(dir_template));
  // The file is never created, only its directory. The space after `\xff` ends the escape; a "c"
  // directly behind it would be read as another hex digit.
  std::filesystem::path gone = std::string(dir_template) + "/ulvo \xff copy";  // not UTF-8
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    auto refused = restart_executable(app, gone);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, std::string(dir_template) + "/ulvo \xef\xbf\xbd copy is no longer there");
    // When the path itself could not be found, its error comes back unchanged, without the "no
    // longer there" ending.
    auto failed = restart_executable(app, shell::fail("the running executable could not be found: gone"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text, "the running executable could not be found: gone");
    EXPECT_FALSE(h.fake().exit_requested);
    // The recorded executable of this test is there: the restart goes ahead.
    ASSERT_TRUE(h.call("request_restart").ok);
    EXPECT_EQ(h.fake().exit_requested, shell::restart_code);
  });
  // Reached even when an assertion in the body fails, because that returns from the lambda alone.
  std::filesystem::remove_all(dir_template);
}

// The log holds each attempted step, failed ones included, so it shows that all three were tried
// in order; the window state then shows that the later two took effect.
TEST(MainWindow, EachStepRunsWhenAnEarlierOneFails) {
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    h.fake().minimize("main");
    h.fake().fail("show", "main", "cannot show");
    h.fake().log.clear();
    show_main_window(app);
    EXPECT_EQ(h.fake().log, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
    EXPECT_FALSE(h.fake().window_state("main")->minimized);
    EXPECT_TRUE(h.fake().window_state("main")->focused);

    // Lifts the failing `show` first, so the second round, this time through the command, has
    // `unminimize` as its one failure.
    h.fake().clear_failures();
    h.fake().fail("unminimize", "*", "no");
    h.fake().log.clear();
    ASSERT_TRUE(h.call("show_window").ok);
    EXPECT_EQ(h.fake().log, (std::vector<std::string>{"show main", "unminimize main", "focus main"}));
  });
}

TEST(MainWindow, WithoutAMainWindowNothingHappens) {
  // Renames the first window before the application is built, so that no window has the label
  // "main".
  AppHarness h(make_builder(), [](shell::Context& context) { context.windows[0].label = "other"; });
  h.run([&](shell::AppHandle app) {
    h.fake().log.clear();
    show_main_window(app);
    EXPECT_TRUE(h.fake().log.empty());
  });
}

TEST(MainWindow, ClosingMainHidesItAndOtherWindowsClose) {
  AppHarness h(make_builder(), [](shell::Context& context) {
    // "mainx" starts with "main": the close listener must compare the whole label, or this window
    // would be hidden instead of closed.
    for (const char* label : {"card-3", "mainx"}) {
      auto desc = main_window_desc();
      desc.label = label;
      context.windows.push_back(desc);
    }
  });
  h.run([&](shell::AppHandle app) {
    auto& fake = h.fake();
    // This only asks for the close; the drain lets the loop handle it before the state is read.
    fake.request_close("main");
    fake.drain();
    EXPECT_FALSE(fake.window_state("main")->destroyed);
    EXPECT_FALSE(fake.window_state("main")->visible);
    EXPECT_TRUE(app.window("main"));
    for (const char* label : {"card-3", "mainx"}) {
      fake.request_close(label);
      fake.drain();
      EXPECT_TRUE(fake.window_state(label)->destroyed) << label;
      EXPECT_FALSE(app.window(label)) << label;
    }
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "hide main"), 1);
  });
}

}  // namespace
}  // namespace ulvo::app
