// The notice commands of a build without system notices, the meeting offers' reader, offer_state, and the
// argument texts of the card and notice commands.

#include "app/card.hpp"
#include "app/notify.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using testing::AppHarness;
using testing::rejection;

// A build without notices must answer in the normal shape and not with an error, so the page needs
// no special path: posting gives false, withdrawing gives null even for an id that was never
// posted, and scheduling gives an empty list.
TEST(Notices, AnswerAsASystemWithoutNoticesEveryTime) {
  struct Case {
    const char* cmd;
    const char* args;
    const char* answer;
  };
  const Case cases[] = {
      {"notice_status", "{}", R"({"canPrompt":false,"canAlert":false,"canBreakFocus":false,"status":"unsupported"})"},
      {"request_notices", "{}", R"({"granted":false,"status":"unsupported"})"},
      {"open_notice_settings", "{}", "false"},
      {"post_call_notice", R"({"id":"c1","title":"Zoom","body":"Record it?"})", "false"},
      {"post_call_notice", R"({"id":"","title":"","body":""})", "false"},
      {"post_update_notice", R"({"version":"1.2.0","title":"New","body":"Restart"})", "false"},
      {"withdraw_call_notice", R"({"id":"never-posted"})", "null"},
      {"withdraw_update_notice", R"({"version":"1.2.0"})", "null"},
      {"schedule_meeting_offers", R"({"offers":[{"eventId":"e1","title":"Standup","body":"In 1 min","after":60}]})", "[]"},
      {"withdraw_meeting_offers", R"({"eventIds":["e1","e2"]})", "null"},
      {"withdraw_meeting_offers", R"({"eventIds":[]})", "null"},
  };
  AppHarness h;
  h.run([&](shell::AppHandle) {
    for (const auto& c : cases) {
      // The second round shows that the first call left nothing behind that changes the answer.
      for (int twice = 0; twice < 2; ++twice) {
        auto got = h.call(c.cmd, c.args);
        EXPECT_TRUE(got.ok) << c.cmd;
        // Comparing the dumped text also fixes the order of the keys.
        EXPECT_EQ(got.value.dump(), c.answer) << c.cmd << " " << c.args;
      }
    }
    // Nothing reached a window, the opener or a panel.
    for (const auto& entry : h.fake().log) EXPECT_FALSE(entry.starts_with("open ")) << entry;
  });
}

TEST(MeetingOffers, AreReadStrictlyAndEveryGoodListIsAcceptedAsArmingNothing) {
  // `after` may be negative or a fraction, `subtitle` may be missing, and an unknown key such as
  // `at` is passed over.
  const char* accepted[] = {
      R"([])",
      R"([{"eventId":"e1","title":"Standup","body":"b","after":60},{"eventId":"e2","title":"t","body":"b","after":1}])",
      R"([{"eventId":"e1","title":"t","body":"b","after":-1.5,"subtitle":"Room 4"}])",
      R"([{"eventId":"e1","title":"t","body":"b","after":0.25}])",
      R"([{"eventId":"e1","title":"t","body":"b","after":5,"at":1760000000000}])",
  };
  // Each pair holds the list and the end of its rejection. The index counts offers from 0, so a
  // fault in the second offer reads "at index 1". An empty object lacks four keys, and `eventId`
  // is the one named. Leaving `subtitle` out is fine, but an explicit null is refused, as is a key
  // that appears twice.
  const std::pair<const char*, const char*> refused[] = {
      {R"({"eventId":"e1"})", "expected a list, found an object"},
      {R"([{"title":"t","body":"b","after":1}])", "missing field `eventId` at index 0"},
      {R"([{"eventId":"e","body":"b","after":1}])", "missing field `title` at index 0"},
      {R"([{"eventId":"e","title":"t","after":1}])", "missing field `body` at index 0"},
      {R"([{"eventId":"e","title":"t","body":"b"}])", "missing field `after` at index 0"},
      {R"([{}])", "missing field `eventId` at index 0"},
      {R"([{"eventId":"e","title":"t","body":"b","after":1,"subtitle":null}])",
       "`subtitle`: expected a string, found null at index 0"},
      {R"([{"eventId":"e","title":"t","body":"b","after":1,"subtitle":5}])",
       "`subtitle`: expected a string, found a number at index 0"},
      {R"([{"eventId":"e","title":"t","body":"b","after":"1"}])", "`after`: expected a number, found a string at index 0"},
      {R"([{"eventId":"e","title":"t","body":"b","after":1},{"eventId":"f","title":"t","after":1}])",
       "missing field `body` at index 1"},
      {R"([7])", "expected an object, found a number at index 0"},
      {R"([{"eventId":"e","title":"t","body":"b","after":1,"title":"u"}])", "duplicate field `title` at index 0"},
  };
  AppHarness h;
  h.run([&](shell::AppHandle) {
    for (const char* offers : accepted) {
      // The arguments are joined as text, so the repeated `title` reaches the command as written;
      // building them as a Json object would keep one of the two.
      auto got = h.call("schedule_meeting_offers", std::string(R"({"offers":)") + offers + "}");
      EXPECT_TRUE(got.ok) << offers << " " << got.value.dump();
      // The answer is empty even for a list of two good offers, because none of them was armed.
      EXPECT_EQ(got.value.dump(), "[]") << offers;
    }
    for (const auto& [offers, reason] : refused) {
      auto got = h.call("schedule_meeting_offers", std::string(R"({"offers":)") + offers + "}");
      EXPECT_EQ(rejection(got), std::string("invalid args `offers` for command `schedule_meeting_offers`: ") + reason)
          << offers;
    }
  });

  // The reader keeps what it read; subtitle defaults to the empty text.
  auto read = read_offers(Json::parse(R"([{"eventId":"e1","title":"t","body":"b","after":-1.5},
                                           {"subtitle":"s","after":2,"body":"c","title":"u","eventId":"e2"}])"));
  // Stops before the result is dereferenced below when the reading failed.
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read->size(), 2u);
  EXPECT_EQ((*read)[0].event_id, "e1");
  EXPECT_EQ((*read)[0].subtitle, "");
  EXPECT_EQ((*read)[0].after, -1.5);
  // The second offer has its keys in another order, so these values show that fields are matched
  // by name and not by position.
  EXPECT_EQ((*read)[1].subtitle, "s");
  EXPECT_EQ((*read)[1].body, "c");
}

// Each text names the first key the command reads that is wrong; no body ran (no window was built).
TEST(CardAndNoticeArguments, NameTheKeyAndTheCommand) {
  // Each case is a command, one space and its arguments, with the full rejection beside it. Where
  // several keys are wrong, the order in which the command reads them decides: `show_call_card`
  // with a number for both `title` and `appName` names `title`, and `post_call_notice` with only a
  // `title` names `id`, not `body`.
  const std::pair<const char*, const char*> cases[] = {
      {R"(show_call_card {"id":"a","title":"t"})",
        "invalid args `appName` for command `show_call_card`: command show_call_card missing required key appName"},
      {R"(show_call_card {"title":"t","appName":"Zoom"})",
        "invalid args `id` for command `show_call_card`: command show_call_card missing required key id"},
      {R"(show_call_card {"id":"a","title":1,"appName":2})",
        "invalid args `title` for command `show_call_card`: expected a string, found a number"},
      {R"(hide_call_card {"id":null})", "invalid args `id` for command `hide_call_card`: expected a string, found null"},
      {R"(card_answer {})", "invalid args `action` for command `card_answer`: command card_answer missing required key action"},
      {R"(card_answer {"action":"open"})", "invalid args `id` for command `card_answer`: command card_answer missing required key id"},
      {R"(card_height {"height":"200"})", "invalid args `height` for command `card_height`: expected a number, found a string"},
      {R"(post_call_notice {"id":"c","title":3,"body":"b"})",
        "invalid args `title` for command `post_call_notice`: expected a string, found a number"},
      {R"(post_call_notice {"title":"t"})",
        "invalid args `id` for command `post_call_notice`: command post_call_notice missing required key id"},
      {R"(post_update_notice {})",
        "invalid args `version` for command `post_update_notice`: command post_update_notice missing required key version"},
      {R"(post_update_notice {"version":"1","title":"t"})",
        "invalid args `body` for command `post_update_notice`: command post_update_notice missing required key body"},
      {R"(withdraw_call_notice {})",
        "invalid args `id` for command `withdraw_call_notice`: command withdraw_call_notice missing required key id"},
      {R"(withdraw_update_notice {"version":1})",
        "invalid args `version` for command `withdraw_update_notice`: expected a string, found a number"},
      {R"(withdraw_meeting_offers {"eventIds":[1]})",
        "invalid args `eventIds` for command `withdraw_meeting_offers`: expected a string, found a number at index 0"},
      {R"(withdraw_meeting_offers {"eventIds":"a"})",
        "invalid args `eventIds` for command `withdraw_meeting_offers`: expected a list, found a string"},
      {R"(schedule_meeting_offers {})",
        "invalid args `offers` for command `schedule_meeting_offers`: command schedule_meeting_offers missing required key offers"},
  };
  AppHarness h;
  h.run([&](shell::AppHandle app) {
    for (const auto& [call, text] : cases) {
      std::string line = call;
      // Splits at the first space alone, so spaces inside the arguments would stay. Every case
      // needs that space: without it the whole line would be passed as the arguments.
      auto space = line.find(' ');
      EXPECT_EQ(rejection(h.call(line.substr(0, space), line.substr(space + 1))), text) << line;
    }
    // The refused `show_call_card` calls must stop before a window is built, so "main" is still
    // the only one.
    EXPECT_EQ(app.window_labels(), std::vector<std::string>{"main"});
    for (const auto& entry : h.fake().log) EXPECT_FALSE(entry.starts_with("build card")) << entry;
  });
}

// offer_state waits for the main thread: it runs on a worker while this thread runs the loop.
Json offer_state_on_worker(AppHarness& h, const shell::AppHandle& app) {
  // Written on the worker and read here only after `run_beside_loop` has joined it, so the two
  // threads never touch it at once.
  Json out;
  testing::run_beside_loop(h.fake(), [&] { out = offer_state(app); });
  return out;
}

// The three questions stop at the first one that settles the answer, and the log shows how far
// they got. A hidden window is asked one question, a minimized one two.
TEST(OfferState, IsFrontOnlyForAVisibleUnminimizedFocusedMainAndAsksInOrder) {
  using shell::fake::FakeBackend;
  struct Case {
    const char* what;
    std::function<void(FakeBackend&, const shell::AppHandle&)> arrange;
    bool front;
    std::vector<std::string> asked;
  };
  // A failing query does not count the same way everywhere. If visibility or focus cannot be read,
  // the window is not in front; if the minimized query fails, it counts as not minimized, the
  // focus is still asked, and the result can be true.
  const std::vector<std::string> all = {"ask is_visible main", "ask is_minimized main", "ask is_focused main"};
  const std::vector<std::string> two = {"ask is_visible main", "ask is_minimized main"};
  const Case cases[] = {
      {"no main", [](FakeBackend&, const shell::AppHandle& app) { ASSERT_TRUE(app.window("main")->close()); }, false, {}},
      {"hidden", [](FakeBackend&, const shell::AppHandle& app) { ASSERT_TRUE(app.window("main")->hide()); }, false,
       {"ask is_visible main"}},
      {"the visible query fails", [](FakeBackend& f, const shell::AppHandle&) { f.fail("is_visible", "main", "x"); },
       false, {"ask is_visible main"}},
      {"minimized", [](FakeBackend& f, const shell::AppHandle&) { f.minimize("main"); }, false, two},
      {"the minimized query fails", [](FakeBackend& f, const shell::AppHandle&) { f.fail("is_minimized", "main", "x"); },
       true, all},
      {"unfocused", [](FakeBackend& f, const shell::AppHandle&) { f.blur("main"); }, false, all},
      {"the focus query fails", [](FakeBackend& f, const shell::AppHandle&) { f.fail("is_focused", "main", "x"); },
       false, all},
      {"in front", [](FakeBackend&, const shell::AppHandle&) {}, true, all},
  };
  for (const auto& c : cases) {
    // Crosses the eight window cases with and without a recording. `recording` must be right in
    // all sixteen, even when "main" is closed. Each run builds its own harness, so a closed window
    // or a planted failure does not reach the next one.
    for (bool recording : {false, true}) {
      AppHarness h;
      h.run([&](shell::AppHandle app) {
        c.arrange(h.fake(), app);
        if (recording) testing::open_recording(app);
        // Lets the loop finish what the arrangement queued, so that its log entries fall before
        // the mark.
        h.fake().drain();
        // Only entries from this position on are compared, which leaves out what the start and the
        // arrangement logged.
        auto mark = h.fake().log.size();
        Json state = offer_state_on_worker(h, app);
        EXPECT_EQ(state.dump(), Json({{"front", c.front}, {"recording", recording}}).dump()) << c.what;
        std::vector<std::string> asked(h.fake().log.begin() + static_cast<std::ptrdiff_t>(mark), h.fake().log.end());
        EXPECT_EQ(asked, c.asked) << c.what;
      });
    }
  }
}

TEST(OfferState, IsTheCommandsAnswer) {
  AppHarness h;
  h.run([&](shell::AppHandle) {
    // Uses `invoke` and not `call`, because `call` would run the task on this thread, where it
    // would wait for a loop that is not turning. `settle_on_worker` runs the task beside the loop
    // instead.
    auto id = h.invoke("offer_state");
    testing::settle_on_worker(h.fake());
    auto got = h.answer(id);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->value.dump(), R"({"front":true,"recording":false})");
  });
}

}  // namespace
}  // namespace ulvo::app
