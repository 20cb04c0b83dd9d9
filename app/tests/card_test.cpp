// The call card commands on the fake backend. The card commands wait for the main thread, so their tasks run
// on a thread of their own while the test's (main) thread runs the loop.
#include <algorithm>
#include <chrono>
#include <thread>

#include "app/card.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using namespace std::chrono_literals;
using shell::Json;
using shell::fake::FakeBackend;
using testing::AppHarness;
using testing::settle_on_worker;

// A window "card-x" beside main that may listen to events, to show that the card's answer goes to main only.
AppHarness harness() {
  return AppHarness(make_builder(), [](shell::Context& context) {
    auto side = context.windows.front();
    side.label = "card-x";
    context.windows.push_back(side);
  });
}

struct Card {
  AppHarness& h;
  shell::Answer call(const std::string& cmd, const Json& args, const std::string& label = "main") {
    auto page = h.fake().page(label);
    auto id = h.invoke(cmd, args.dump(), label);
    settle_on_worker(h.fake());
    auto got = page ? page->answer(id) : std::nullopt;
    EXPECT_TRUE(got.has_value()) << cmd << " was not answered";
    return got.value_or(shell::Answer{false, "no answer"});
  }
  Json show(const std::string& id, const std::string& title = "Standup", const std::string& app = "Zoom") {
    auto got = call("show_call_card", {{"id", id}, {"title", title}, {"appName", app}});
    EXPECT_TRUE(got.ok) << got.value.dump();
    return got.value;
  }
  std::string subject(const std::string& label) { return call("card_subject", Json::object(), label).value.dump(); }
  Json answer(const std::string& action, const std::string& id, const std::string& label) {
    return call("card_answer", {{"action", action}, {"id", id}}, label).value;
  }
  // The log from here on.
  std::size_t mark() const { return h.fake().log.size(); }
  std::vector<std::string> since(std::size_t mark) const {
    const auto& log = h.fake().log;
    return {log.begin() + static_cast<std::ptrdiff_t>(mark), log.end()};
  }
  std::vector<Json> card_events(const std::string& label) {
    std::vector<Json> out;
    for (auto& e : h.fake().page(label)->events())
      if (e.value("event", "") == card_event) out.push_back(e["payload"]);
    return out;
  }
};

bool has(const std::vector<std::string>& log, const std::string& entry) {
  return std::find(log.begin(), log.end(), entry) != log.end();
}
std::ptrdiff_t at(const std::vector<std::string>& log, const std::string& entry) {
  auto it = std::find(log.begin(), log.end(), entry);
  EXPECT_NE(it, log.end()) << "no " << entry;
  return it - log.begin();
}

TEST(CallCard, ALifeOfCards) {
  AppHarness h = harness();
  h.run([&](shell::AppHandle) {
    Card c{h};
    auto& fake = h.fake();
    h.listen(std::string(card_event), 7);
    h.listen(std::string(card_event), 8, "card-x");

    // 1. The build of card-0 fails: false, and no card.
    fake.fail("build", "card-0", "no display");
    EXPECT_EQ(c.show("gone"), Json(false));
    fake.clear_failures();
    EXPECT_EQ(c.answer("dismiss", "gone", "main"), Json(nullptr));
    EXPECT_TRUE(c.card_events("main").empty());

    // 2. A card: card-1, with the card's description.
    EXPECT_EQ(c.show("a"), Json(true));
    const auto* built = fake.window_state("card-1");
    ASSERT_TRUE(built);
    const shell::WindowDesc& d = built->desc;
    EXPECT_EQ(d.url, "card.html");
    EXPECT_EQ(d.title, "\xd1\x83\xd0\xbb\xd0\xb2\xd0\xbe");
    EXPECT_EQ(d.title.size(), 8u);
    EXPECT_EQ(std::pair(d.w, d.h), std::pair(404.0, 160.0));
    EXPECT_EQ(d.pos, (std::pair{1516.0, 0.0}));
    EXPECT_FALSE(d.decorations);
    EXPECT_TRUE(d.transparent && d.webview_transparent && d.always_on_top && d.skip_taskbar && d.all_workspaces);
    EXPECT_FALSE(d.focused || d.webview_focus_on_create);
    EXPECT_TRUE(d.visible && d.resizable);
    EXPECT_FALSE(d.min_w || d.min_h);

    // 3. Only the card's own window reads its subject.
    EXPECT_EQ(c.subject("card-1"), R"({"id":"a","title":"Standup","app":"Zoom"})");
    EXPECT_EQ(c.subject("main"), "null");

    // 4. A second card replaces it: built first, then the old one asked to close. Its close fails here, so
    // the old window stays and shows that it no longer has a subject.
    fake.fail("close", "card-1", "busy");
    auto m = c.mark();
    EXPECT_EQ(c.show("b", "Planning", "Meet"), Json(true));
    auto log = c.since(m);
    EXPECT_LT(at(log, "build card-2"), at(log, "close card-1"));
    fake.clear_failures();
    EXPECT_EQ(c.subject("card-1"), "null");
    EXPECT_EQ(c.subject("card-2"), R"({"id":"b","title":"Planning","app":"Meet"})");

    // 5. A failed build leaves the open card and its subject, and uses its number up.
    fake.fail("build", "card-3", "out of memory");
    m = c.mark();
    EXPECT_EQ(c.show("c"), Json(false));
    fake.clear_failures();
    EXPECT_FALSE(has(c.since(m), "close card-2"));
    EXPECT_EQ(c.subject("card-2"), R"({"id":"b","title":"Planning","app":"Meet"})");

    // 6. The same id again is a new window under a new label.
    m = c.mark();
    EXPECT_EQ(c.show("b", "Planning", "Meet"), Json(true));
    log = c.since(m);
    EXPECT_LT(at(log, "build card-4"), at(log, "close card-2"));
    EXPECT_TRUE(has(log, "destroy card-2"));

    // 7. A stale id does nothing at all.
    m = c.mark();
    EXPECT_EQ(c.answer("dismiss", "a", "card-4"), Json(nullptr));
    EXPECT_TRUE(c.since(m).empty()) << c.since(m).front();
    EXPECT_TRUE(c.card_events("main").empty());

    // 8. Record: the card closes, main comes to the front, then main alone hears the answer.
    m = c.mark();
    // (asked from another window: the card's own page is gone before the answer could reach it)
    EXPECT_EQ(c.answer("record", "b", "card-x"), Json(nullptr));
    log = c.since(m);
    EXPECT_LT(at(log, "close card-4"), at(log, "show main"));
    EXPECT_LT(at(log, "show main"), at(log, "unminimize main"));
    EXPECT_LT(at(log, "unminimize main"), at(log, "focus main"));
    auto events = c.card_events("main");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"id":"b","action":"record","app":"Meet"})");
    EXPECT_TRUE(c.card_events("card-x").empty());

    // 9. Answered once is answered.
    m = c.mark();
    EXPECT_EQ(c.answer("open", "b", "main"), Json(nullptr));
    EXPECT_TRUE(c.since(m).empty());
    EXPECT_EQ(c.card_events("main").size(), 1u);

    // 10. Hide: a wrong id does nothing; the right one closes without an event or main.
    EXPECT_EQ(c.show("d"), Json(true));
    m = c.mark();
    EXPECT_EQ(c.call("hide_call_card", {{"id", "D"}}).value, Json(nullptr));
    EXPECT_TRUE(c.since(m).empty());
    EXPECT_EQ(c.call("hide_call_card", {{"id", "d"}}).value, Json(nullptr));
    log = c.since(m);
    EXPECT_TRUE(has(log, "close card-5"));
    EXPECT_FALSE(has(log, "show main"));
    EXPECT_EQ(c.card_events("main").size(), 1u);
    EXPECT_EQ(c.subject("main"), "null");

    // 11. Actions are case-sensitive: "Open" is passed on unchanged and does not bring main up.
    EXPECT_EQ(c.show("e"), Json(true));
    m = c.mark();
    EXPECT_EQ(c.answer("Open", "e", "card-x"), Json(nullptr));
    log = c.since(m);
    EXPECT_TRUE(has(log, "close card-6"));
    EXPECT_FALSE(has(log, "show main"));
    events = c.card_events("main");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].dump(), R"({"id":"e","action":"Open","app":"Zoom"})");
  });
}

TEST(CallCard, ACardClosedByTheUserKeepsItsSubjectUntilAnswered) {
  AppHarness h;
  h.run([&](shell::AppHandle) {
    Card c{h};
    h.listen(std::string(card_event), 7);
    EXPECT_EQ(c.show("a"), Json(true));
    h.fake().request_close("card-0");
    h.fake().settle();
    EXPECT_FALSE(h.fake().page("card-0"));
    EXPECT_EQ(c.answer("dismiss", "a", "main"), Json(nullptr));
    auto events = c.card_events("main");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].dump(), R"({"id":"a","action":"dismiss","app":"Zoom"})");
  });
}

// A new card's page that asks at once, while the build has not returned yet, waits for the lock and finds its
// subject. Meanwhile the loop runs a user's close of the old card and its destruction: nothing on the main
// thread waits for the lock.
TEST(CallCard, APageThatAsksDuringTheBuildFindsItsSubject) {
  AppHarness h;
  h.run([&](shell::AppHandle) {
    Card c{h};
    auto& fake = h.fake();
    EXPECT_EQ(c.show("old"), Json(true));

    std::uint64_t asked = 0;
    std::thread reader;
    fake.on_build = [&](const std::string& label) {
      if (label != "card-1") return;
      fake.request_close("card-0");
      asked = fake.page("card-1")->invoke("card_subject", std::string("{}"));
      fake.drain();  // routes the call: its task is queued
      ASSERT_EQ(fake.tasks().pending(), 1u);
      reader = std::thread([&] { fake.tasks().run_tasks(); });
      std::this_thread::sleep_for(50ms);
      fake.drain();
      EXPECT_FALSE(fake.page("card-1")->answer(asked).has_value()) << "card_subject did not wait for the lock";
    };
    EXPECT_EQ(c.show("new", "Retro", "Teams"), Json(true));
    fake.on_build = nullptr;
    if (reader.joinable()) {
      testing::drain_until(fake, [&] { return fake.page("card-1")->answer(asked).has_value(); });
      reader.join();
    }
    auto got = fake.page("card-1")->answer(asked);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value.dump(), R"({"id":"new","title":"Retro","app":"Teams"})");
    EXPECT_TRUE(has(fake.log, "destroy card-0"));
  });
}

TEST(CallCard, PositionIsTheTopRightOfTheWorkAreaUnderThePointer) {
  using shell::Monitor;
  struct Case {
    const char* what;
    std::vector<Monitor> monitors;
    std::optional<std::pair<double, double>> pointer;
    std::optional<std::pair<double, double>> at;
  };
  const Monitor primary{0, 0, 1920, 1080, 1};
  const Case cases[] = {
      {"scale 1.5", {{0, 0, 2880, 1800, 1.5}}, std::pair{10.0, 10.0}, std::pair{1516.0, 0.0}},
      {"scale 1.5, a panel on top", {{0, 72, 2880, 1728, 1.5}}, std::pair{10.0, 100.0}, std::pair{1516.0, 48.0}},
      {"the pointer on a monitor left of the primary", {primary, {-1920, 0, 1920, 1080, 1}}, std::pair{-500.0, 300.0},
       std::pair{-404.0, 0.0}},
      {"scale 2 on a second monitor", {primary, {2560, 0, 3840, 2160, 2}}, std::pair{3000.0, 10.0},
       std::pair{2796.0, 0.0}},
      {"the pointer on no monitor", {primary, {1920, 0, 1920, 1080, 1}}, std::pair{9000.0, 10.0},
       std::pair{1516.0, 0.0}},
      {"the pointer cannot be read", {primary, {1920, 0, 1920, 1080, 1}}, std::nullopt, std::pair{1516.0, 0.0}},
      {"no monitor at all", {}, std::pair{10.0, 10.0}, std::nullopt},
  };
  for (const auto& k : cases) {
    AppHarness h;
    h.fake().monitors_list = k.monitors;
    h.fake().cursor = k.pointer;
    h.run([&](shell::AppHandle app) {
      EXPECT_EQ(card_position(app), k.at) << k.what;
      if (k.at) return;
      // Without a position the card still comes up, at (0, 0).
      Card c{h};
      EXPECT_EQ(c.show("a"), Json(true));
      EXPECT_EQ(h.fake().window_state("card-0")->desc.pos, (std::pair{0.0, 0.0}));
    });
  }
}

TEST(CallCard, HeightIsClampedAndActsOnTheCallingWindow) {
  const std::pair<double, double> heights[] = {{10, 48}, {48, 48}, {200, 200}, {163.5, 163.5}, {1000, 640}, {-5, 48},
                                               {640, 640}};
  AppHarness h;
  h.run([&](shell::AppHandle) {
    Card c{h};
    EXPECT_EQ(c.show("a"), Json(true));
    for (auto [asked, given] : heights) {
      EXPECT_EQ(c.call("card_height", {{"height", asked}}, "card-0").value, Json(nullptr));
      const auto* card = h.fake().window_state("card-0");
      EXPECT_EQ(std::pair(card->w, card->h), std::pair(404.0, given)) << asked;
    }
    // From main, main is resized.
    EXPECT_EQ(c.call("card_height", {{"height", 300}}).value, Json(nullptr));
    EXPECT_EQ(h.fake().log.back(), "size main 404x300");

    // The answer does not wait for the resize: it is there before the loop has run it.
    auto id = h.invoke("card_height", R"({"height":100})", "card-0");
    h.fake().tasks().run_tasks();
    EXPECT_TRUE(h.answer(id, "card-0").has_value());
    EXPECT_NE(h.fake().log.back(), "size card-0 404x100");
    h.fake().drain();
    EXPECT_EQ(h.fake().log.back(), "size card-0 404x100");

    // A window that went away before the task ran is left alone.
    id = h.invoke("card_height", R"({"height":120})", "card-0");
    h.fake().request_close("card-0");
    auto m = c.mark();
    h.fake().settle();
    for (const auto& entry : c.since(m)) EXPECT_FALSE(entry.starts_with("size")) << entry;
  });
}

}  // namespace
}  // namespace ulvo::app
