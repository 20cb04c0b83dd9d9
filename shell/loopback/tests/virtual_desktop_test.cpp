/*
 * Drives the virtual desktop both as the shell does, through window handles, save panels and the
 * tray, and as a test does, by queueing answers, clicking and setting the screen. The activity log
 * ties the two together: most tests end by comparing it whole, so an extra or missing line fails
 * as surely as a wrong one. Calls that are refused or change nothing are expected to leave no
 * line.
 */
#include "virtual_desktop.hpp"

#include <gtest/gtest.h>

namespace shell::loopback {
namespace {

// The least a window needs here; the other members keep their defaults.
WindowDesc desc(std::string label, std::string url) {
  WindowDesc d;
  d.label = std::move(label);
  d.url = std::move(url);
  return d;
}

TEST(VirtualDesktop, PageAddressesCarryTheWindowToken) {
  ActivityLog log;
  VirtualDesktop desk(log);
  // The token joins the query, with ? when there is none and & after an existing one, and goes
  // before the fragment, since what follows # is not part of the query.
  struct Case {
    const char* url;
    const char* path;
  } cases[] = {
      {"index.html", "/index.html?w=T"},
      {"/__fixture/card.html", "/__fixture/card.html?w=T"},
      {"card.html?id=3", "/card.html?id=3&w=T"},
      {"index.html#top", "/index.html?w=T#top"},
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string label = "card-" + std::to_string(n++);
    // The handle has to live until page_path() is read, because dropping it destroys the window.
    auto w = desk.create_window(desc(label, c.url), "T");
    ASSERT_TRUE(w);
    EXPECT_EQ(desk.page_path(label), c.path) << c.url;
  }
}

TEST(VirtualDesktop, WindowsKeepTheirStateAndLogWhatTheShellDid) {
  ActivityLog log;
  VirtualDesktop desk(log);
  std::vector<std::pair<std::string, bool>> destroyed;
  // The flag tells a destruction the shell should hear of from a silent one: true when the window
  // is closed, false when its handle is merely dropped.
  desk.on_destroyed = [&](const std::string& label, bool report) { destroyed.emplace_back(label, report); };

  auto main = desk.create_window(desc("main", "index.html"), "t1");
  auto card = desk.create_window(desc("card-0", "card.html"), "t2");
  ASSERT_TRUE(main && card);
  EXPECT_FALSE(desk.create_window(desc("main", "index.html"), "t3"));  // labels are unique
  EXPECT_EQ(desk.label_for_token("t2"), "card-0");
  EXPECT_FALSE(desk.window("main")->focused);  // the newer window took the focus

  // Called on the desktop rather than the handle, this is the user's doing, and the log marks it
  // with "user-".
  ASSERT_TRUE(desk.minimize("main"));
  ASSERT_TRUE((*main)->show());
  ASSERT_TRUE((*main)->unminimize());
  ASSERT_TRUE((*main)->set_focus());
  ASSERT_TRUE((*main)->set_inner_size(404, 200.5));
  auto m = *desk.window("main");
  EXPECT_TRUE(m.visible && !m.minimized && m.focused);
  EXPECT_EQ(m.w, 404);
  EXPECT_FALSE(desk.window("card-0")->focused);

  // Closing logs two lines, the close and then the destruction, and takes the token out of use.
  ASSERT_TRUE((*card)->close());
  EXPECT_FALSE((*card)->show());  // gone
  EXPECT_FALSE(desk.label_for_token("t2"));
  card->reset();                  // the core dropping its handle destroys nothing more
  main->reset();                  // a silent destruction at clean-up
  EXPECT_EQ(destroyed, (std::vector<std::pair<std::string, bool>>{{"card-0", true}, {"main", false}}));
  // The refused second "main", the show() on the closed window and the reset of its handle leave
  // no trace here.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"build main", "build card-0", "user-minimize main", "show main",
                                                     "unminimize main", "focus main", "size main 404x200.5",
                                                     "close card-0", "destroy card-0", "destroy main"}));
}

TEST(VirtualDesktop, AnOldHandleDoesNotDestroyALaterWindowOfTheSameLabel) {
  ActivityLog log;
  VirtualDesktop desk(log);
  auto first = desk.create_window(desc("card-1", "card.html"), "a");
  // The window goes by its label while the handle stays in `first`, which frees the label for the
  // second window.
  ASSERT_TRUE(first && desk.destroy("card-1"));
  auto second = desk.create_window(desc("card-1", "card.html"), "b");
  ASSERT_TRUE(second);
  // The handle must be bound to the window it was made for, not to the label; otherwise this would
  // destroy the second window.
  first->reset();
  EXPECT_TRUE(desk.window("card-1"));
}

TEST(VirtualDesktop, TheScreenIsOneMonitorUntilATestSetsAnother) {
  ActivityLog log;
  VirtualDesktop desk(log);
  EXPECT_EQ(desk.monitors(), (std::vector<Monitor>{{0, 0, 1920, 1080, 1.0}}));
  EXPECT_EQ(desk.pointer(), (std::pair{960.0, 540.0}));

  // The second monitor spans x from 1920 to 4800, so the pointer at 2500 lies on it.
  desk.set_screen({{{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}}, std::pair{2500.0, 300.0}});
  EXPECT_EQ(desk.monitors(), (std::vector<Monitor>{{0, 0, 1920, 1080, 1.0}, {1920, 0, 2880, 1620, 1.5}}));
  EXPECT_EQ(desk.pointer(), (std::pair{2500.0, 300.0}));
  desk.set_screen({{}, std::nullopt});
  EXPECT_TRUE(desk.monitors().empty());
  EXPECT_FALSE(desk.pointer());
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"screen set 2 monitors, pointer 2500,300", "screen set 0 monitors, no pointer"}));
}

TEST(VirtualDesktop, SavePanelsTakeQueuedAnswersInOrder) {
  ActivityLog log;
  VirtualDesktop desk(log);
  std::vector<std::string> got;
  // Notes "none" for a cancelled panel, otherwise the URI, followed by " @" and the local path
  // where the location has one.
  auto record = [&](std::optional<Location> loc) {
    if (!loc) return got.push_back("none");
    got.push_back(loc->uri + (loc->local_path ? " @" + loc->local_path->string() : ""));
  };
  // Queueing returns a function to run only when a panel is waiting. None is open yet, so the
  // result is empty and the answer is kept.
  EXPECT_FALSE(desk.queue_save_answer({SaveAnswer::Path, "/tmp/a b.txt"}));
  EXPECT_FALSE(desk.queue_save_answer({SaveAnswer::Cancel, ""}));
  // An answer is queued already, so the callback runs within save() itself, and the first panel
  // takes the first answer.
  desk.save({"one.txt"}, record);
  desk.save({"two.txt"}, record);
  // Dropped: the callback goes uncalled.
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  desk.queue_save_answer({SaveAnswer::Drop, ""});
  // The callback is the only owner of the counter, so its expiry proves the callback was destroyed
  // and not just left uncalled.
  desk.save({"three.txt"}, [&, keep = std::move(alive)](std::optional<Location>) { got.push_back("called"); });
  EXPECT_TRUE(watch.expired());
  // A panel with no answer queued waits for the next one.
  desk.save({"four.txt"}, record);
  EXPECT_EQ(got.size(), 2u);
  // Now a panel waits, so the answer comes back as a function, and the callback gets its location
  // when the test runs it.
  auto answer = desk.queue_save_answer({SaveAnswer::Uri, "smb://host/x"});
  ASSERT_TRUE(answer);
  answer();
  // A path answer becomes a file URI with the space written as %20 and keeps the plain path beside
  // it. A URI answer has no local path.
  EXPECT_EQ(got, (std::vector<std::string>{"file:///tmp/a%20b.txt @/tmp/a b.txt", "none", "smb://host/x"}));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"save one.txt", "save two.txt", "save three.txt", "save four.txt"}));
}

TEST(VirtualDesktop, AClosedPanelGoesUnansweredAndLeavesTheNextAnswerForTheNextPanel) {
  ActivityLog log;
  VirtualDesktop desk(log);
  std::vector<std::string> got;
  SavePanelId answered = desk.save({"one.txt"}, [&](std::optional<Location>) { got.push_back("one"); });
  // The result can be called at once only because "one.txt" is waiting; with no panel open it
  // would be empty.
  desk.queue_save_answer({SaveAnswer::Cancel, ""})();
  auto alive = std::make_shared<int>(1);
  std::weak_ptr<int> watch = alive;
  SavePanelId waiting =
      desk.save({"two.txt"}, [&, keep = std::move(alive)](std::optional<Location>) { got.push_back("two"); });
  EXPECT_NE(answered, waiting);
  desk.close_save(answered);  // it has answered: nothing to take away
  EXPECT_FALSE(watch.expired());
  desk.close_save(waiting);
  EXPECT_TRUE(watch.expired());  // destroyed uncalled
  desk.close_save(waiting);      // gone already
  EXPECT_FALSE(desk.queue_save_answer({SaveAnswer::Path, "/tmp/x"}));  // nobody waits: kept for the next panel
  desk.save({"three.txt"}, [&](std::optional<Location> loc) { got.push_back("three " + loc->uri); });
  EXPECT_EQ(got, (std::vector<std::string>{"one", "three file:///tmp/x"}));
  // Only the close that took a waiting panel away is logged, not the ones for the answered panel
  // and the panel already gone.
  EXPECT_EQ(log.texts(),
            (std::vector<std::string>{"save one.txt", "save two.txt", "close-save two.txt", "save three.txt"}));
}

TEST(VirtualDesktop, TheTrayIsADescriptionWhoseItemsATestCanClick) {
  ActivityLog log;
  VirtualDesktop desk(log);
  EXPECT_EQ(desk.tray_json(), nullptr);
  // Without a tray the click is refused with a reason, and nothing is logged.
  EXPECT_EQ(desk.tray_menu_action("quit").error().text, "there is no tray");

  TrayDesc tray;
  tray.id = "ulvo";
  tray.icon.width = tray.icon.height = 32;
  tray.tooltip = "Ulvo";
  // The last member says whether an entry can be clicked: "stop" is there to be refused. The
  // separator has no id or text, and its JSON below has nothing but its kind.
  tray.menu = {{MenuEntry::Item, "open", "Open", true},
               {MenuEntry::Separator, "", "", true},
               {MenuEntry::Item, "stop", "Stop", false}};
  std::vector<std::string> clicks;
  std::vector<TrayIconEvent::Kind> icons;
  // The first callback hears menu clicks by item id, the second events on the icon itself.
  desk.set_tray(tray, {[&](const std::string& id) { clicks.push_back(id); },
                       [&](const TrayIconEvent& e) { icons.push_back(e.kind); }});

  Json described = desk.tray_json();
  EXPECT_EQ(described["id"], "ulvo");
  EXPECT_EQ(described["tooltip"], "Ulvo");
  // No title was set, so the key is there with null.
  EXPECT_EQ(described["title"], nullptr);
  EXPECT_EQ(described["icon"], (Json{{"width", 32}, {"height", 32}}));
  EXPECT_EQ(described["menu"].size(), 3u);
  EXPECT_EQ(described["menu"][1], (Json{{"kind", "separator"}}));
  EXPECT_EQ(described["menu"][2]["enabled"], false);

  // Like a save answer, a click is returned as a function for the caller to run; the menu callback
  // has its id only after that.
  auto open = desk.tray_menu_action("open");
  ASSERT_TRUE(open);
  (*open)();
  EXPECT_EQ(desk.tray_menu_action("stop").error().text, "tray item stop is disabled");
  EXPECT_EQ(desk.tray_menu_action("nope").error().text, "the tray has no item nope");
  TrayIconEvent click;
  click.kind = TrayIconEvent::DoubleClick;
  (*desk.tray_icon_action(click))();
  EXPECT_EQ(clicks, (std::vector<std::string>{"open"}));
  EXPECT_EQ(icons, (std::vector<TrayIconEvent::Kind>{TrayIconEvent::DoubleClick}));

  desk.release_tray();
  EXPECT_EQ(desk.tray_json(), nullptr);
  // The clicks on the disabled and the unknown item are missing here: only accepted ones are
  // logged.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"tray set", "user-menu open", "user-icon double-click", "tray release"}));
}

}  // namespace
}  // namespace shell::loopback
