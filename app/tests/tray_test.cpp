// The tray on the fake backend: what app_setup builds, and what each menu item and icon event does, in order.
#include <capture/plugin/capture_plugin.hpp>

#include <algorithm>

#include "app/early.hpp"
#include "app/guard.hpp"
#include "app/tray.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;

// Writes the events a page of "main" receives into the fake's log, so that window operations and events
// show in the order they happened.
class LoggingChannel final : public shell::PageChannel {
 public:
  // Keeps a reference to the fake's log, so the fake has to outlive the channel.
  explicit LoggingChannel(std::vector<std::string>& log) : log_(log) {}
  // Messages of other kinds are ignored. The payload is written as JSON, which is why string
  // payloads appear in quotes in the expected logs and an empty one as a pair of quotes.
  void deliver(std::string message) override {
    auto m = shell::Json::parse(message);
    if (m["kind"] == "event")
      log_.push_back("event " + m["event"]["event"].get<std::string>() + " " + m["event"]["payload"].dump());
  }

 private:
  std::vector<std::string>& log_;
};

// Loads a page into main and subscribes it through the ordinary invoke route. Call it inside the
// run and before clearing the log, so that whatever the loading writes there does not count.
void listen_into_log(shell::fake::FakeBackend& fake, const std::vector<std::string>& events) {
  auto load = fake.host().begin_load("main", std::make_shared<LoggingChannel>(fake.log), shell::Json::object());
  ASSERT_TRUE(load) << load.error().text;
  std::uint64_t call = 1;
  for (const std::string& event : events) {
    shell::InvokeRequest request;
    // The secret comes from the load just begun and ties the request to that page.
    request.secret = load->secret;
    request.own_document = true;
    request.label = "main";
    request.call = call++;
    request.cmd = "plugin:event|listen";
    // The counter has already moved on here: the first listen is call 1 with handler 2, the second
    // is call 2 with handler 3.
    request.args_text = shell::Json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", call}}.dump();
    ASSERT_TRUE(fake.host().invoke(std::move(request)));
  }
  // The subscriptions are carried out before returning, so an event sent right afterwards finds
  // its listener.
  fake.drain();
}

// The order matters, since the log is compared as a whole: shown, then unminimized, then focused.
const std::vector<std::string> show_steps = {"show main", "unminimize main", "focus main"};

// Takes the first list by value, so shared constants such as show_steps are extended as a copy and
// stay unchanged.
std::vector<std::string> then(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct MenuCase {
  const char* id;
  std::vector<std::string> log;  // what happens, in order
  // Empty means that no exit may be requested at all, which differs from an exit with code 0.
  std::optional<int> exit;
};

class TrayMenu : public ::testing::TestWithParam<MenuCase> {};

TEST_P(TrayMenu, DoesWhatTheItemSays) {
  const MenuCase& c = GetParam();
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle) {
    // Both events are listened for in every case, so one sent by the wrong item would show in the
    // log.
    listen_into_log(fake, {"ulvo://tray", "ulvo://check-updates"});
    fake.log.clear();
    fake.click_menu(c.id);
    fake.drain();
    EXPECT_EQ(fake.log, c.log);
    EXPECT_EQ(fake.exit_requested, c.exit);
  });
}

// The last three ids check that matching is exact: other capitals, a trailing space or an empty id
// do nothing.
INSTANTIATE_TEST_SUITE_P(
    Items, TrayMenu,
    ::testing::Values(MenuCase{"open", show_steps, std::nullopt},
                      MenuCase{"record", then(show_steps, {"event ulvo://tray \"record\""}), std::nullopt},
                      // Nothing records: the stop finds nothing, the event still goes out, no window moves.
                      MenuCase{"stop", {"event ulvo://tray \"stop\""}, std::nullopt},
                      // No page has taken the event yet: it is held, not sent.
                      MenuCase{"check-updates", show_steps, std::nullopt},
                      MenuCase{"quit", {"exit 0"}, 0},
                      MenuCase{"Open", {}, std::nullopt},
                      MenuCase{"quit ", {}, std::nullopt},
                      MenuCase{"", {}, std::nullopt}),
    [](const auto& info) {
      // GoogleTest wants unique names made of letters, digits and underscores. The index keeps
      // them apart and non-empty: "quit" becomes case4_quit, "quit " becomes case6_quit_ and the
      // empty id case7_.
      std::string name = info.param.id;
      std::replace_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }, '_');
      return "case" + std::to_string(info.index) + "_" + name;
    });

TEST(TrayMenuStop, MarksTheOpenRecordingWithoutShowingTheWindow) {
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle app) {
    listen_into_log(fake, {"ulvo://tray"});
    testing::open_recording(app);
    fake.log.clear();
    fake.click_menu("stop");
    fake.drain();
    EXPECT_EQ(fake.log, (std::vector<std::string>{"event ulvo://tray \"stop\""}));
    // The stop item only asks for the stop. The recording stays open with the stop pending, and
    // the page hears of it through the event.
    EXPECT_TRUE(capture::is_recording(app));
    EXPECT_TRUE(testing::stop_pending(app));
  });
}

// The refusal brings the window forward and tells the page why, with its own payload, in place of
// exiting.
TEST(TrayMenuQuit, IsRefusedWhileRecording) {
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle app) {
    listen_into_log(fake, {"ulvo://tray"});
    testing::open_recording(app);
    fake.log.clear();
    fake.click_menu("quit");
    fake.drain();
    EXPECT_EQ(fake.log, then(show_steps, {"event ulvo://tray \"quit-while-recording\""}));
    EXPECT_FALSE(fake.exit_requested);
  });
}

TEST(TrayMenuCheckUpdates, HoldsUntilTakenThenSendsAtOnce) {
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle app) {
    listen_into_log(fake, {"ulvo://check-updates"});
    // Nine clicks against the eight events returned below: the held list is bounded at eight. The
    // payloads are all the same, so this does not show which click was dropped.
    for (int i = 0; i < 9; ++i) fake.click_menu("check-updates");
    fake.drain();
    // Counted, because the log also holds the window steps of all nine clicks. The page is already
    // listening, yet nothing is sent: what opens the way is early_take, not the subscription.
    EXPECT_EQ(std::count(fake.log.begin(), fake.log.end(), "event ulvo://check-updates \"\""), 0);
    EXPECT_EQ(early_take(app, "ulvo://check-updates"), std::vector<std::string>(8, ""));
    fake.log.clear();
    // After the first take the event is sent straight to the page, behind the window steps.
    fake.click_menu("check-updates");
    fake.drain();
    EXPECT_EQ(fake.log, then(show_steps, {"event ulvo://check-updates \"\""}));
  });
}

TEST(TrayIcon, OnlyALeftClickReleasedShowsMain) {
  using E = shell::TrayIconEvent;
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle) {
    // Goes through all 30 combinations of five kinds, three buttons and two states; exactly one of
    // them may touch the window. Clearing the log in each round keeps them apart.
    for (auto kind : {E::Click, E::DoubleClick, E::Enter, E::Move, E::Leave})
      for (auto button : {E::Left, E::Right, E::Middle})
        for (auto state : {E::Up, E::Down}) {
          fake.log.clear();
          fake.icon_event(E{kind, button, state});
          fake.drain();
          bool shows = kind == E::Click && button == E::Left && state == E::Up;
          EXPECT_EQ(fake.log, shows ? show_steps : std::vector<std::string>{})
              << "kind " << kind << " button " << button << " state " << state;
        }
  });
}

TEST(AppSetup, BuildsTheSevenEntriesWithTheWindowIcon) {
  AppHarness h;
  auto& fake = h.fake();
  h.run([&](shell::AppHandle app) {
    ASSERT_TRUE(fake.tray());
    const shell::TrayDesc& tray = *fake.tray();
    EXPECT_EQ(tray.id, "ulvo");
    // A left click is kept for showing the window, so the menu must not open on it.
    EXPECT_FALSE(tray.menu_on_left_click);
    EXPECT_FALSE(tray.tooltip);
    EXPECT_FALSE(tray.title);
    // Asserted first because the next lines look inside the icon.
    ASSERT_TRUE(app.default_window_icon());
    EXPECT_EQ(tray.icon.rgba, app.default_window_icon()->rgba);
    EXPECT_EQ(tray.icon.width, 32u);
    EXPECT_EQ(tray.icon.height, 32u);
    struct Row {
      shell::MenuEntry::Kind kind;
      std::string id, text;
    };
    // The order is the order in the menu: five items and two separators. The labels are Bulgarian,
    // written as escapes so the source stays ASCII. For separators only the kind and the enabled
    // flag are compared.
    const std::vector<Row> expected = {
        {shell::MenuEntry::Item, "open", "\u041e\u0442\u0432\u043e\u0440\u0438 \u0423\u043b\u0432\u043e"},
        {shell::MenuEntry::Item, "record", "\u0417\u0430\u043f\u0438\u0448\u0438 \u0441\u0440\u0435\u0449\u0430"},
        {shell::MenuEntry::Item, "stop", "\u0421\u043f\u0440\u0438 \u0437\u0430\u043f\u0438\u0441\u0430"},
        {shell::MenuEntry::Separator, "", ""},
        {shell::MenuEntry::Item, "check-updates",
         "\u041f\u0440\u043e\u0432\u0435\u0440\u0438 \u0437\u0430 \u043e\u0431\u043d\u043e\u0432\u043b\u0435\u043d"
         "\u0438\u044f\u2026"},
        {shell::MenuEntry::Separator, "", ""},
        {shell::MenuEntry::Item, "quit", "\u0418\u0437\u0445\u043e\u0434"},
    };
    // A length that differs has to stop the test here, since the loop indexes both lists.
    ASSERT_EQ(tray.menu.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(tray.menu[i].kind, expected[i].kind) << i;
      if (expected[i].kind == shell::MenuEntry::Item) {
        EXPECT_EQ(tray.menu[i].id, expected[i].id) << i;
        EXPECT_EQ(tray.menu[i].text, expected[i].text) << i;
      }
      EXPECT_TRUE(tray.menu[i].enabled) << i;
    }
  });
}

TEST(AppSetup, WithoutAnIconFailsWithTheAssetText) {
  // 41 is the length of "the app icon, which is also the tray icon"; the prefix "asset not found:
  // " is added by the error.
  EXPECT_EQ(missing_tray_icon_text.size(), 41u);
  EXPECT_EQ(missing_tray_icon_error().text, "asset not found: the app icon, which is also the tray icon");
  // The hook removes the icon before setup runs, so setup itself is what fails.
  AppHarness h(make_builder(), [](shell::Context& context) { context.default_icon.reset(); });
  ::testing::internal::CaptureStderr();
  // The failure comes back as the exit code 101 and a line on stderr, and the body is skipped.
  int code = h.run([](shell::AppHandle) { ADD_FAILURE() << "the body must not run after a failed setup"; });
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to setup app: asset not found: the app icon, which is also the tray icon"),
            std::string::npos)
      << err;
  EXPECT_FALSE(h.fake().tray());
}

// Closing "main": with a tray host it hides (the tray brings it back and holds the quit); without one the
// close is the way out, through the same guard as the tray's quit.
struct CloseCase {
  const char* name;
  bool tray_host;
  // A recording and an open handover each count as busy for the guard, and either one alone is
  // enough to refuse the quit.
  enum Busy { idle, recording, handover } busy;
  // The close request's own line is left out here; the test puts it in front.
  std::vector<std::string> log;  // after the close request, in order
  std::optional<int> exit;
};

void PrintTo(const CloseCase& c, std::ostream* out) { *out << c.name; }

class MainClose : public ::testing::TestWithParam<CloseCase> {};

TEST_P(MainClose, HidesWithATrayHostAndQuitsThroughTheGuardWithout) {
  const CloseCase& c = GetParam();
  AppHarness h;
  auto& fake = h.fake();
  fake.tray_host = c.tray_host;
  h.run([&](shell::AppHandle app) {
    listen_into_log(fake, {"ulvo://tray"});
    if (c.busy == CloseCase::recording) testing::open_recording(app);
    // Opened at the application clock's present time, so the handover is fresh when the close is
    // requested.
    if (c.busy == CloseCase::handover) app.state<Handover>().open(app.clock().now());
    fake.log.clear();
    fake.request_close("main");
    fake.drain();
    EXPECT_EQ(fake.log, then({"close-request main"}, c.log));
    EXPECT_EQ(fake.exit_requested, c.exit);
    // Closing never destroys main in these cases, not even when the exit is requested, so the
    // window can still be shown again.
    EXPECT_FALSE(fake.window_state("main")->destroyed);
    EXPECT_TRUE(app.window("main"));
  });
}

// The same steps and payload as a refused quit from the tray menu.
const std::vector<std::string> refused = then(show_steps, {"event ulvo://tray \"quit-while-recording\""});

// With a tray host the recording makes no difference, because hiding does not end the application.
// Without one, idle exits with code 0, and both busy states bring the window forward and request
// no exit.
INSTANTIATE_TEST_SUITE_P(
    Table, MainClose,
    ::testing::Values(CloseCase{"host_idle", true, CloseCase::idle, {"hide main"}, std::nullopt},
                      CloseCase{"host_recording", true, CloseCase::recording, {"hide main"}, std::nullopt},
                      CloseCase{"no_host_idle", false, CloseCase::idle, {"exit 0"}, 0},
                      CloseCase{"no_host_recording", false, CloseCase::recording, refused, std::nullopt},
                      CloseCase{"no_host_handover", false, CloseCase::handover, refused, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ulvo::app
