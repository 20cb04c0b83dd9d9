// The held-events store: the shared limit, arrival order, taken names, and the command over the bridge.
#include "app/early.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;

TEST(Early, HoldsEightEntriesOverAllNamesAndDropsTheRest) {
  Early early;
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(early.hold_unless_ready("ulvo://check-updates", ""));
  EXPECT_EQ(early.held_count(), 8u);
  EXPECT_EQ(early.take("ulvo://check-updates"), std::vector<std::string>(8, ""));
  EXPECT_EQ(early.take("ulvo://check-updates"), std::vector<std::string>{});

  // The limit is shared: eight of one name make another name's event drop.
  Early shared;
  for (int i = 0; i < 8; ++i) shared.hold_unless_ready("ulvo://notify", std::to_string(i));
  shared.hold_unless_ready("ulvo://offer", "dropped");
  EXPECT_EQ(shared.take("ulvo://offer"), std::vector<std::string>{});
  EXPECT_EQ(shared.held_count(), 8u);
}

TEST(Early, TakingOneNameKeepsTheOthersInTheirOrder) {
  Early early;
  const std::pair<const char*, const char*> arrivals[] = {
      {"a", "a1"}, {"b", "b1"}, {"a", "a2"}, {"c", "c1"}, {"b", "b2"}, {"a", "a3"}};
  for (auto [event, payload] : arrivals) early.hold_unless_ready(event, payload);
  EXPECT_EQ(early.take("a"), (std::vector<std::string>{"a1", "a2", "a3"}));
  EXPECT_EQ(early.take("b"), (std::vector<std::string>{"b1", "b2"}));
  EXPECT_EQ(early.take("c"), (std::vector<std::string>{"c1"}));
  EXPECT_EQ(early.held_count(), 0u);
  // Taken names go out at once from now on, and the names are compared exactly.
  EXPECT_TRUE(early.hold_unless_ready("a", "later"));
  EXPECT_FALSE(early.hold_unless_ready("A", "other"));
}

TEST(Early, ATakenNameIsEmittedAtOnceEvenAfterAReload) {
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    h.listen("ulvo://check-updates", 5);
    emit_or_hold(app, "ulvo://check-updates", "");
    emit_or_hold(app, "ulvo://check-updates", "second");
    h.fake().drain();
    EXPECT_TRUE(h.fake().page("main")->events_for(5).empty());

    auto taken = h.call("early_take", R"({"event":"ulvo://check-updates"})");
    ASSERT_TRUE(taken.ok);
    EXPECT_EQ(taken.value, (shell::Json::array({"", "second"})));
    EXPECT_EQ(h.call("early_take", R"({"event":"ulvo://check-updates"})").value, shell::Json::array());

    // Take before any emission: the next one goes out at once, with its payload as a JSON string.
    ASSERT_TRUE(h.call("early_take", R"({"event":"ulvo://update"})").ok);
    h.listen("ulvo://update", 6);
    emit_or_hold(app, "ulvo://update", "0.2.0");
    h.fake().drain();
    auto events = h.fake().page("main")->events_for(6);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["event"], "ulvo://update");
    EXPECT_EQ(events[0]["payload"], "0.2.0");

    // A reload empties nothing: the name stays taken.
    h.fake().load("main");
    h.listen("ulvo://update", 7);
    emit_or_hold(app, "ulvo://update", "0.3.0");
    h.fake().drain();
    EXPECT_EQ(h.fake().page("main")->events_for(7).size(), 1u);
    EXPECT_EQ(app.state<Early>().held_count(), 0u);
  });
}

}  // namespace
}  // namespace ulvo::app
