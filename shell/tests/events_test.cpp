// Events: the name rule, listeners per page load, emit and emit_to, and the listener cap.
#include "fake_app.hpp"

#include <shell/events.hpp>

namespace shell::testing {
namespace {

// Follows events from emit to the pages that listen, along with the name rule and the cap on
// listeners. A page registers through the listen command with a handler number of its own and gets
// back a listener id. Deliveries are looked up by handler, while unlisten takes the id. Emitted
// events reach a page when the loop turns, so each check of a page comes after settle().
TEST(Events, NameRule) {
  for (const char* ok : {"ulvo://tray", "a-b_c:/1", "ulvo://upload-reach", "X", "0"}) EXPECT_TRUE(valid_event_name(ok)) << ok;
  for (const char* bad : {"", "a b", "a.b", "caf\xC3\xA9", "tab\t", "a|b", "a\\b"}) EXPECT_FALSE(valid_event_name(bad)) << bad;
}

// Registers the way a page would and returns the new listener id. A refusal is recorded as a test
// failure and returns 0, so callers need no check of their own.
std::uint64_t listen(FakeApp& f, const std::string& label, const std::string& event, int handler) {
  auto a = f.call(label, "plugin:event|listen",
                  Json{{"event", event}, {"target", {{"kind", "Any"}}}, {"handler", handler}}.dump());
  EXPECT_TRUE(a && a->ok) << text_of(a);
  return a && a->ok ? a->value.get<std::uint64_t>() : 0;
}

TEST(Events, ListenersBelongToOneLoadOfOneWindow) {
  FakeApp f{Builder()};
  f.run([&](AppHandle app) {
    build_window(app, *f.fake, "card-1");
    auto main_id = listen(f, "main", "ulvo://tray", 11);
    listen(f, "main", "ulvo://other", 12);
    listen(f, "card-1", "ulvo://tray", 21);

    ASSERT_TRUE(app.emit("ulvo://tray", "record").has_value());
    f.fake->settle();
    auto main_events = f.fake->page("main")->events_for(11);
    ASSERT_EQ(main_events.size(), 1u);
    // The id in the record is the one listen returned, not the handler number 11.
    EXPECT_EQ(main_events[0], (Json{{"event", "ulvo://tray"}, {"id", main_id}, {"payload", "record"}}));
    EXPECT_EQ(f.fake->page("card-1")->events_for(21).size(), 1u);
    EXPECT_TRUE(f.fake->page("main")->events_for(12).empty());

    // Reaches one window only: main stays at 1 event while card-1 goes to 2.
    ASSERT_TRUE(app.emit_to("card-1", "ulvo://tray", Json{{"id", "x"}}).has_value());
    f.fake->settle();
    EXPECT_EQ(f.fake->page("main")->events_for(11).size(), 1u);
    ASSERT_EQ(f.fake->page("card-1")->events_for(21).size(), 2u);
    EXPECT_EQ(f.fake->page("card-1")->events_for(21)[1]["payload"], (Json{{"id", "x"}}));

    // From another thread: posted to the loop, delivered there.
    off_main(*f.fake, [&] { return app.emit("ulvo://tray", "stop"); });
    f.fake->settle();
    EXPECT_EQ(f.fake->page("main")->events_for(11).size(), 2u);

    // A reload takes the listeners with it; the old page hears nothing more either.
    auto old_page = f.fake->page("main");
    // The old page is kept in its own pointer above, because after this load page("main") gives
    // the new one.
    auto new_page = f.fake->load("main");
    ASSERT_TRUE(app.emit("ulvo://tray", "again").has_value());
    f.fake->settle();
    EXPECT_EQ(old_page->events_for(11).size(), 2u);
    EXPECT_TRUE(new_page->events().empty());
    // Counts emit, emit_to, the emit from another thread and this last one: 1 + 1 + 1 + 1 = 4.
    // Reloading main leaves card-1's listener in place.
    EXPECT_EQ(f.fake->page("card-1")->events_for(21).size(), 4u);

    // unlisten stops one listener.
    auto card_id = listen(f, "card-1", "ulvo://x", 31);
    EXPECT_EQ(text_of(f.call("card-1", "plugin:event|unlisten", Json{{"event", "ulvo://x"}, {"eventId", card_id}}.dump())),
              "ok null");
    ASSERT_TRUE(app.emit("ulvo://x", 1).has_value());
    f.fake->settle();
    EXPECT_TRUE(f.fake->page("card-1")->events_for(31).empty());

    // Invalid names are refused and nothing is sent.
    EXPECT_EQ(app.emit("bad name", 1).error().text, "invalid event name bad name");
    EXPECT_FALSE(app.emit_to("main", "", 1).has_value());
  });
}

TEST(Events, AtMostAThousandListenersPerLoad) {
  FakeApp f{Builder()};
  f.run([&](AppHandle app) {
    // Fills the load exactly to its cap; a refusal before the 1000th would already fail inside
    // listen.
    for (int i = 0; i < 1000; ++i) listen(f, "main", "ulvo://e", i);
    auto over = f.call("main", "plugin:event|listen", R"({"event":"ulvo://e","target":{"kind":"Any"},"handler":5000})");
    EXPECT_EQ(text_of(over), "rejected window main already holds 1000 listeners");
    ASSERT_TRUE(app.emit("ulvo://e", nullptr).has_value());
    f.fake->settle();
    // One emit reaches all 1000 listeners, and the refused handler 5000 adds no delivery.
    EXPECT_EQ(f.fake->page("main")->events().size(), 1000u);
    // A new load starts empty.
    f.fake->load("main");
    // Would be refused if the count belonged to the window and not to the load; listen itself
    // reports that failure.
    listen(f, "main", "ulvo://e", 1);
  });
}

}  // namespace
}  // namespace shell::testing
