// The test host's scripted answers and call log, on the application's real routing: the checks come first,
// the answers are taken in order, held calls wait for their release or the bound, and the log tells every
// call's outcome.
#include <chrono>
#include <thread>

#include "harness.hpp"
#include "scripted_answers.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::loopback::ActivityLog;
using shell::loopback::ScriptedAnswers;

// The application with a card window beside main, its routing consulting script.
std::unique_ptr<testing::AppHarness> scripted_app(ScriptedAnswers& script) {
  // The second window copies main's description and differs only in its label, so differences in
  // the tests come from the label the routing sees.
  auto h = std::make_unique<testing::AppHarness>(make_builder(), [](shell::Context& context) {
    auto card = main_window_desc();
    card.label = "card-0";
    context.windows.push_back(card);
  });
  // The host is given a plain pointer. The tests declare the script before the harness, so the
  // harness is destroyed first and the pointer stays valid for as long as the application runs.
  h->fake().host().set_call_script(&script);
  return h;
}

// Returns void because ASSERT_TRUE needs it. A failure here leaves only this helper, and the
// calling test goes on.
void script(ScriptedAnswers& s, const std::string& cmd, const char* answers) {
  auto queued = s.script(Json{{"cmd", cmd}, {"answers", Json::parse(answers)}});
  ASSERT_TRUE(queued) << queued.error().text;
}

// Keeps the entries that are objects, which are the calls, and skips the rest. The result is a
// copy, so a list taken while a call is pending does not change when that call is answered later.
std::vector<Json> invokes(const ActivityLog& log) {
  std::vector<Json> out;
  for (auto& e : log.entries())
    if (e.is_object()) out.push_back(e);
  return out;
}

// An open call becomes a plain string and an answered one an object, so a single comparison covers
// both states and prints readably.
Json answer_json(const std::optional<shell::Answer>& a) {
  if (!a) return "unanswered";
  return Json{{"ok", a->ok}, {"value", a->value}};
}

// Waits, bounded, for an answer that another thread gives (the give-up).
std::optional<shell::Answer> wait_answer(testing::AppHarness& h, std::uint64_t call) {
  // The cap keeps a missing answer from hanging the run; the caller then sees an empty answer and
  // fails its comparison.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!h.answer(call) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // The other thread's answer may need the loop to deliver it, so the loop is run between the
    // checks.
    h.fake().drain();
  }
  return h.answer(call);
}

// The script holds five answers and the test makes seven calls. Calls 0 to 3 get scripted
// outcomes, call 4 is held and then runs the real command, and calls 5 and 6 find the script empty
// and go to the real command directly.
TEST(ScriptedAnswers, AreTakenInOrderThenTheRealCommandAnswersAgain) {
  struct Command {
    const char* cmd;
    const char* args;
    Json real;  // the command's own answer
  };
  const Command commands[] = {
      {"early_take", R"({"event":"e"})", {{"ok", true}, {"value", Json::array()}}},
      {"plugin:resources|close", R"({"rid":1})", {{"ok", false}, {"value", "no resource 1"}}},
      // An async body whose arguments are short: the script stands in before they are read.
      {"sign_in", R"({"provider":"google"})",
       {{"ok", false}, {"value", "invalid args `apiBase` for command `sign_in`: command sign_in missing required key apiBase"}}},
  };
  // A held step must stay unanswered until its release; the others are answered as soon as the
  // loop settles.
  struct Step {
    bool held;
    Json answer;  // null: the real command's
  };
  const Step steps[] = {
      {false, {{"ok", true}, {"value", {{"n", 1}}}}},
      {false, {{"ok", false}, {"value", "scripted no"}}},
      {true, {{"ok", true}, {"value", {{"n", 3}}}}},
      {true, {{"ok", false}, {"value", "late no"}}},
      {true, nullptr},   // a bare hold runs the real command on release
      {false, nullptr},  // the script has run out
      {false, nullptr},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.cmd);
    auto log = std::make_shared<ActivityLog>();
    ScriptedAnswers answers(log);
    auto h = scripted_app(answers);
    h->run([&](shell::AppHandle) {
      script(answers, c.cmd,
             R"([{"resolve":{"n":1}},{"reject":"scripted no"},{"hold":true,"resolve":{"n":3}},)"
             R"({"hold":true,"reject":"late no"},{"hold":true}])");
      for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE("call " + std::to_string(i));
        // invoke hands back a call number without waiting, which is what lets the test look at a
        // call that is still held.
        auto call = h->invoke(c.cmd, c.args);
        h->fake().settle();
        if (steps[i].held) {
          EXPECT_FALSE(h->answer(call).has_value());
          // release returns how many calls it let go: one here, and zero at the end of the round
          // when nothing is held any more.
          EXPECT_EQ(answers.release(c.cmd, false), 1);
          h->fake().settle();
        }
        // A null answer in the table stands for the command's own result, which differs from
        // command to command.
        EXPECT_EQ(answer_json(h->answer(call)), steps[i].answer.is_null() ? c.real : steps[i].answer);
      }
      EXPECT_EQ(answers.release(c.cmd, false), 0);
    });
  }
}

// For the releases newest, oldest, newest with calls 0, 1 and 2 held, the first takes 2, the
// second takes 0 and the last takes 1, the only one left.
TEST(ScriptedAnswers, ReleaseTakesTheOldestOrTheNewestHeldCallOfItsCommand) {
  struct Case {
    // Must be as long as answered, since entry r of one list belongs to entry r of the other.
    std::vector<bool> newest;      // one release each
    std::vector<int> answered;     // the call each release answers
  };
  const Case cases[] = {
      {{false, false, false}, {0, 1, 2}},
      {{true, true, true}, {2, 1, 0}},
      {{true, false, true}, {2, 0, 1}},
  };
  for (const auto& c : cases) {
    auto log = std::make_shared<ActivityLog>();
    ScriptedAnswers answers(log);
    auto h = scripted_app(answers);
    h->run([&](shell::AppHandle) {
      script(answers, "sign_in", R"([{"hold":true,"resolve":0},{"hold":true,"resolve":1},{"hold":true,"resolve":2}])");
      script(answers, "early_take", R"([{"hold":true,"resolve":"other"}])");
      std::vector<std::uint64_t> calls;
      calls.push_back(h->invoke("sign_in"));
      // Placed between the first and second sign_in, so a queue shared by all commands would
      // release the wrong call and be noticed.
      auto other = h->invoke("early_take", R"({"event":"e"})");
      calls.push_back(h->invoke("sign_in"));
      calls.push_back(h->invoke("sign_in"));
      for (std::size_t r = 0; r < c.newest.size(); ++r) {
        EXPECT_EQ(answers.release("sign_in", c.newest[r]), 1);
        h->fake().settle();
        // All three calls are checked after each release, so an answer given too early is caught
        // as well as one that is missing.
        for (int i = 0; i < 3; ++i) {
          // The position is the number of the release that answers call i. With answered {2, 0,
          // 1}, call 0 has position 1: still unanswered after release 0, answered from release 1
          // on.
          auto pos = std::find(c.answered.begin(), c.answered.end(), i) - c.answered.begin();
          Json expected = pos <= static_cast<long>(r) ? Json{{"ok", true}, {"value", i}} : Json("unanswered");
          EXPECT_EQ(answer_json(h->answer(calls[i])), expected) << "after release " << r << ", call " << i;
        }
      }
      EXPECT_EQ(answers.release("sign_in", true), 0);
      // Another command's held call is left to its own release.
      EXPECT_FALSE(h->answer(other).has_value());
      EXPECT_EQ(answers.release("early_take", false), 1);
      h->fake().settle();
      EXPECT_EQ(answer_json(h->answer(other)), (Json{{"ok", true}, {"value", "other"}}));
    });
  }
}

TEST(ScriptedAnswers, ComeAfterTheAuthorityCheck) {
  auto log = std::make_shared<ActivityLog>();
  ScriptedAnswers answers(log);
  auto h = scripted_app(answers);
  h->run([&](shell::AppHandle) {
    // One answer is queued for two calls. If the refused card call used it up, main would get the
    // real command's result in place of "scripted".
    script(answers, "plugin:capture|start_capture", R"([{"resolve":"scripted"}])");
    // A card may not start a recording, whatever the script says; the refusal leaves the answer queued.
    EXPECT_EQ(testing::rejection(h->call("plugin:capture|start_capture", "{}", "card-0")),
              "command plugin:capture|start_capture is not allowed in window card-0");
    auto main = h->call("plugin:capture|start_capture", "{}", "main");
    EXPECT_EQ(answer_json(main), (Json{{"ok", true}, {"value", "scripted"}}));
    // Malformed arguments are refused before any script too.
    script(answers, "early_take", R"([{"resolve":"scripted"}])");
    EXPECT_EQ(testing::rejection(h->call("early_take", "[1]")),
              "invalid args for command `early_take`: expected an object, found a list");
  });
  // The scripted call is logged with its arguments, here an empty object. The two refused calls
  // never reached the script, so their entries have no args key.
  auto entries = invokes(*log);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0], (Json{{"label", "card-0"}, {"cmd", "plugin:capture|start_capture"}, {"outcome", "rejected"}}));
  EXPECT_EQ(entries[1], (Json{{"label", "main"}, {"cmd", "plugin:capture|start_capture"}, {"outcome", "resolved"},
                              {"args", Json::object()}}));
  EXPECT_EQ(entries[2], (Json{{"label", "main"}, {"cmd", "early_take"}, {"outcome", "rejected"}}));
}

// Whatever the script held back, a value, a rejection or nothing at all, the page gets the same
// rejection once the bound has passed, and the held answer is lost.
TEST(ScriptedAnswers, AHeldCallIsGivenUpAfterTheBound) {
  struct Case {
    const char* answers;
    const char* cmd;
    const char* args;
  };
  const Case cases[] = {
      // The real command of a bare hold never runs: no address is opened.
      {R"([{"hold":true}])", "plugin:opener|open_url", R"({"url":"https://held.example/"})"},
      {R"([{"hold":true,"resolve":1}])", "early_take", R"({"event":"e"})"},
      {R"([{"hold":true,"reject":"late"}])", "sign_in", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cmd);
    auto log = std::make_shared<ActivityLog>();
    // A bound of 20 milliseconds makes the give-up come quickly; the wait below allows it ten
    // seconds.
    ScriptedAnswers answers(log, std::chrono::milliseconds(20));
    auto h = scripted_app(answers);
    h->run([&](shell::AppHandle) {
      script(answers, c.cmd, c.answers);
      auto call = h->invoke(c.cmd, c.args);
      EXPECT_EQ(answer_json(wait_answer(*h, call)), (Json{{"ok", false}, {"value", "scripted answer never released"}}));
      // A call that was given up is no longer held, so a late release finds nothing and cannot
      // answer it a second time.
      EXPECT_EQ(answers.release(c.cmd, false), 0);
      // Settling first gives a real command that was wrongly started the chance to show its opened
      // address.
      h->fake().settle();
      EXPECT_TRUE(h->fake().opened_urls.empty());
    });
    auto entries = invokes(*log);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0]["outcome"], "rejected");
  }
}

TEST(ScriptedAnswers, CallsStillHeldWhenTheShellEndsAreAnsweredWithoutIt) {
  // Declared outside the block because it is read after both the application and the script are
  // gone; the script shares ownership of it.
  auto log = std::make_shared<ActivityLog>();
  {
    ScriptedAnswers answers(log);
    auto h = scripted_app(answers);
    h->run([&](shell::AppHandle) {
      script(answers, "sign_in", R"([{"hold":true,"resolve":1},{"hold":true}])");
      h->invoke("sign_in");
      h->invoke("sign_in");
      EXPECT_EQ(answers.held("sign_in"), 2u);
    });
    // The application goes first, the script with its held calls after it.
    h.reset();
  }
  // Both calls must have an outcome by now: destroying the script settles what it still holds, so
  // no entry stays pending.
  auto entries = invokes(*log);
  ASSERT_EQ(entries.size(), 2u);
  for (const auto& e : entries) EXPECT_EQ(e["outcome"], "rejected");
}

TEST(CallLog, TellsEveryCallInRoutingOrderWithItsOutcomeAndTheScriptedArgumentsWithoutTokens) {
  auto log = std::make_shared<ActivityLog>();
  ScriptedAnswers answers(log);
  auto h = scripted_app(answers);
  std::vector<Json> before_release;
  h->run([&](shell::AppHandle) {
    script(answers, "sign_in", R"([{"hold":true,"resolve":{"token":"t0","user":{"id":"u"}}}])");
    // This command has no script, so its entry carries no arguments at all, and its token cannot
    // appear in the log.
    h->call("early_take", R"({"event":"e","token":"not scripted, not logged"})");
    h->call("plugin:resources|close", R"({"rid":7})");
    h->invoke("sign_in",
              R"({"apiBase":"http://127.0.0.1:9","provider":"google","session":{"token":"t1","list":[{"token":"t2"}]}})");
    h->call("plugin:capture|stop_capture", "{}", "card-0");
    h->call("early_take", R"({"event":"e"})", "card-0");
    // Taken while sign_in is still held, to show its entry as pending with later calls already
    // logged behind it.
    before_release = invokes(*log);
    EXPECT_EQ(answers.release("sign_in", false), 1);
    h->fake().settle();
  });
  // Token values are replaced at every depth, inside nested objects and lists too, while the other
  // arguments stay readable. The token in the scripted answer, t0, does not appear either, since
  // answers are not part of an entry.
  const Json scripted_args = Json::parse(
      R"({"apiBase":"http://127.0.0.1:9","provider":"google","session":{"token":"…","list":[{"token":"…"}]}})");
  std::vector<Json> expected = {
      {{"label", "main"}, {"cmd", "early_take"}, {"outcome", "resolved"}},
      {{"label", "main"}, {"cmd", "plugin:resources|close"}, {"outcome", "rejected"}},
      {{"label", "main"}, {"cmd", "sign_in"}, {"outcome", "pending"}, {"args", scripted_args}},
      {{"label", "card-0"}, {"cmd", "plugin:capture|stop_capture"}, {"outcome", "rejected"}},
      {{"label", "card-0"}, {"cmd", "early_take"}, {"outcome", "resolved"}},
  };
  EXPECT_EQ(before_release, expected);
  // The release changes the outcome inside the existing entry. The call keeps its third place,
  // because the order is that of routing and not of answering.
  expected[2]["outcome"] = "resolved";
  EXPECT_EQ(invokes(*log), expected);
}

}  // namespace
}  // namespace ulvo::app
