// The pieces of scripted answers that need no shell: the token redaction and the checks of a script body.
// How scripts meet the routing is tested with the application (app/tests/scripted_answers_test.cpp).
#include <gtest/gtest.h>

#include "scripted_answers.hpp"

namespace shell::loopback {
namespace {

TEST(WithoutTokens, WritesEveryTokenMemberAtAnyDepthAsAnEllipsis) {
  struct Case {
    const char* args;
    const char* logged;
  };
  const Case cases[] = {
      {R"({"token":"secret","apiBase":"http://x"})", R"({"token":"…","apiBase":"http://x"})"},
      {R"({"a":{"b":{"token":"deep"}}})", R"({"a":{"b":{"token":"…"}}})"},
      {R"({"list":[{"token":"one"},{"x":[{"token":"two"}]}]})", R"({"list":[{"token":"…"},{"x":[{"token":"…"}]}]})"},
      {R"([{"token":"in a top-level list"}])", R"([{"token":"…"}])"},
      // Whatever the value is, it goes whole: an object under "token" could hold the secret anywhere.
      {R"({"token":{"access":"s","n":1}})", R"({"token":"…"})"},
      {R"({"token":null})", R"({"token":"…"})"},
      // Only the exact name: nothing else is a token.
      {R"({"tokens":"a","Token":"b","accessToken":"c","x":"token"})", R"({"tokens":"a","Token":"b","accessToken":"c","x":"token"})"},
      {R"("token")", R"("token")"},
      {R"({})", R"({})"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(without_tokens(Json::parse(c.args)).dump(), Json::parse(c.logged).dump()) << c.args;
}

TEST(ScriptBody, RefusesMalformedBodiesAndQueuesNothingFromThem) {
  struct Case {
    const char* body;
    const char* error;
  };
  const Case cases[] = {
      {R"([])", "the body must be a JSON object"},
      {R"({"answers":[]})", "`cmd` must be a command name"},
      {R"({"cmd":"","answers":[]})", "`cmd` must be a command name"},
      {R"({"cmd":7,"answers":[]})", "`cmd` must be a command name"},
      {R"({"cmd":"sign_in"})", "`answers` must be a list"},
      {R"({"cmd":"sign_in","answers":{"resolve":1}})", "`answers` must be a list"},
      {R"({"cmd":"sign_in","answers":["resolve"]})", "answer 0: each answer must be an object"},
      {R"({"cmd":"sign_in","answers":[{"resolve":1},{}]})", "answer 1: an answer needs `resolve`, `reject` or `hold`"},
      {R"({"cmd":"sign_in","answers":[{"hold":false}]})", "answer 0: an answer needs `resolve`, `reject` or `hold`"},
      {R"({"cmd":"sign_in","answers":[{"hold":"yes"}]})", "answer 0: `hold` must be true or false"},
      {R"({"cmd":"sign_in","answers":[{"resolve":1,"reject":"no"}]})", "answer 0: an answer either resolves or rejects"},
      {R"({"cmd":"sign_in","answers":[{"reject":{"text":"no"}}]})", "answer 0: `reject` must be the rejection's text"},
      {R"({"cmd":"sign_in","answers":[{"resolve":1,"delay":5}]})", "answer 0: an answer has no member `delay`"},
  };
  auto log = std::make_shared<ActivityLog>();
  ScriptedAnswers script(log);
  for (const auto& c : cases) {
    auto queued = script.script(Json::parse(c.body));
    ASSERT_FALSE(queued) << c.body;
    EXPECT_EQ(queued.error().text, c.error) << c.body;
  }
  // Nothing of the refused bodies was queued: a call of the command is left to the command.
  Resolver resolver;
  bool ran = false;
  EXPECT_FALSE(script.take(WindowRef{"main", 1}, "sign_in", Json::object(), resolver, [&](Resolver) { ran = true; }));
  EXPECT_FALSE(ran);
}

TEST(ScriptBody, CountsTheAnswersItQueues) {
  auto log = std::make_shared<ActivityLog>();
  ScriptedAnswers script(log);
  auto queued = script.script(Json::parse(
      R"({"cmd":"sign_in","answers":[{"resolve":null},{"reject":"no"},{"hold":true},{"hold":true,"resolve":1},{"hold":true,"reject":"t"}]})"));
  ASSERT_TRUE(queued) << queued.error().text;
  EXPECT_EQ(*queued, 5u);
}

}  // namespace
}  // namespace shell::loopback
