// Connecting a calendar against the fake service, with the scripted browser following its redirects.
#include <gtest/gtest.h>

#include "account/tests/flow_ground.hpp"

namespace ulvo::account::testing {
namespace {

using upload::testing::FakeCustom;
using upload::testing::FakeStatus;
using upload::testing::LogEntry;

// What the connect request carried, seen by the service; its answer is a refusal that ends the call there.
struct Seen {
  // The service's handler writes both fields through a reference and the test reads them after the
  // call has returned. Without an authorization header the second one stays empty, and the
  // comparison with "Bearer tok" fails.
  std::string body, authorization;
};

// The body is compared as one string, so a space after a colon or another key order fails the
// test. The rule's refusal ends each call before a page is opened, which is why no return has to
// be scripted.
TEST(Calendar, TheConnectBodyIsCompactSortedAndCarriesTheHintOrNull) {
  struct Case {
    std::optional<std::string> hint;
    std::string hint_json;
  };
  for (const Case& c : std::vector<Case>{{std::nullopt, "null"}, {"work", R"("work")"}, {"a \"b\" é", R"("a \"b\" é")"}}) {
    FlowGround g;
    Seen seen;
    g.rule("calendar-connect", FakeCustom{[&](const LogEntry& entry, const std::string& body) {
             seen.body = body;
             for (const auto& [name, value] : entry.headers) {
               if (name == "authorization") seen.authorization = value;
             }
             return FakeStatus{418, R"({"error":"seen"})"};
           }});
    ScriptedBrowser browser;
    // The address ends in a slash here, and the request must still land on the connect route: only
    // the rule there answers "seen".
    auto answer = g.calendar(browser, {g.fake->url() + "/", "tok", "google", c.hint});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "seen");
    // With all five ports free the flow takes the first of the list, so the redirect address must
    // carry ports[0].
    EXPECT_EQ(seen.body, R"({"client_id":"ulvo-desktop","hint":)" + c.hint_json +
                             R"(,"provider":"google","redirect_uri":"http://127.0.0.1:)" + std::to_string(g.ports[0]) +
                             R"(/callback"})");
    EXPECT_EQ(seen.authorization, "Bearer tok");
    EXPECT_TRUE(browser.opened().empty());
  }
}

// Each of these answers must end the call with the text in its row, before a page is opened or the
// front step runs. An error string from the service is passed on; where there is none to use, the
// text is made from the status, as in "the server answered 500".
TEST(Calendar, ConnectAnswers) {
  struct Case {
    std::string name;
    upload::testing::FaultAction action;
    std::string text;
  };
  const std::string token = FlowGround::fake_token();
  const std::vector<Case> cases = {
      {"error text", FakeStatus{403, R"({"error":"x"})"}, "x"},
      {"quoted token",
       FakeCustom{[token](const LogEntry&, const std::string&) {
         // The service quotes back the very token the default calendar() call sends. The flow has
         // to replace it, so that "bad token " followed by the token comes out as "bad token
         // [token]".
         return FakeStatus{403, R"({"error":"bad token )" + token + R"("})"};
       }},
       "bad token [token]"},
      {"html", FakeStatus{500, "<html><body>oops</body></html>"}, "the server answered 500"},
      {"null error", FakeStatus{400, R"({"error":null})"}, "the server answered 400"},
      {"no url", FakeStatus{200, "{}"}, "the server did not say where to go"},
      {"not JSON", FakeStatus{200, "url"}, "the server did not say where to go"},
      {"not the web", FakeStatus{200, R"({"url":"file:///etc/passwd"})"},
       "could not open a browser to connect a calendar: only web addresses are opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGround g;
    g.rule("calendar-connect", c.action);
    ScriptedBrowser browser;
    auto answer = g.calendar(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_EQ(g.fronts(), 0);
  }
}

// The page judges the return: the raw query comes back, errors included, after the front step.
TEST(Calendar, ReturnsAnswerTheirRawQuery) {
  struct Case {
    std::optional<std::string> return_query;  // the consent page's; none: the default claim
    std::vector<BrowserStep> script;
    std::string query;
    bool failure_page;
  };
  // Only the plain error key brings the failure page; calendar_error gets the success page, and
  // its %20 comes back undecoded. The last row sends a callback without a question mark, which
  // gives an empty query and not a failure.
  const std::vector<Case> cases = {
      {std::nullopt, {come_back()}, "calendar_claim=abc&calendar_account=x", false},
      {"error=access_denied", {come_back()}, "error=access_denied", true},
      {"calendar_error=Access%20denied", {come_back()}, "calendar_error=Access%20denied", false},
      {std::nullopt, {come_back_with("GET /callback HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")}, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    FlowGround g;
    if (c.return_query) g.return_query(*c.return_query);
    ScriptedBrowser browser(c.script);
    auto answer = g.calendar(browser);
    ASSERT_TRUE(answer) << answer.error();
    // Comparing the whole dump also shows that the answer has no key besides query.
    EXPECT_EQ(answer->dump(), (shell::Json{{"query", c.query}}).dump());
    EXPECT_EQ(g.fronts(), 1);
    // last_reply waits for the browser's script to end, so the page is complete when it is
    // compared.
    EXPECT_EQ(last_reply(browser), c.failure_page ? calendar_pages().failure : calendar_pages().success);
    auto connects = g.logged("calendar-connect");
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].provider, "google");
    EXPECT_EQ(connects[0].redirect_port, g.ports[0]);
  }
}

// An empty script means that nobody comes back to the receiver, so only the deadline can end the
// wait. It is cut from the ground's 20 seconds to 300 ms to keep the test short.
TEST(Calendar, TheWaitEndsOnItsDeadline) {
  FlowGround g;
  g.options.wait = std::chrono::milliseconds(300);
  ScriptedBrowser browser(std::vector<BrowserStep>{});
  auto answer = g.calendar(browser);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "connecting the calendar timed out — try again");
  EXPECT_EQ(g.fronts(), 0);
}

TEST(Calendar, WithEveryPortTakenNothingIsAsked) {
  FlowGround g;
  // The ports were free when chosen; on a busy machine another process may take one before it is held here,
  // so a set that cannot be held whole is chosen again.
  std::vector<Listener> held;
  // A round that holds all five ports ends the loop; otherwise at most five rounds are tried. The
  // first uses the ports the ground already chose.
  for (int round = 0; round < 5 && held.size() < g.ports.size(); ++round) {
    // Lets go of a partly held set before new ports are chosen, so the count at the end speaks of
    // one set only.
    held.clear();
    if (round > 0) {
      // Both lists must change together: the flow binds from options.ports, while the expected
      // text below is built from g.ports.
      g.ports = free_ports(5);
      g.options.ports = g.ports;
    }
    for (std::uint16_t port : g.ports) {
      // The span holds a single port, so bind_loopback cannot fall back to another one and hide
      // that this one is taken.
      auto listener = bind_loopback(std::span<const std::uint16_t>(&port, 1));
      if (!listener) break;
      held.push_back(std::move(*listener));
    }
  }
  ASSERT_EQ(held.size(), g.ports.size()) << "five free ports could not be held";
  ScriptedBrowser browser;
  auto answer = g.calendar(browser);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), ports_busy_text(g.ports));
  // An empty log shows that the port is sought before the first request goes out.
  EXPECT_TRUE(g.fake->log().empty());
}

// The capture is set up before the ground and the ground ends in an inner scope, so what the
// service writes while it starts and stops is caught too.
TEST(Calendar, NothingReachesStandardError) {
  StderrCapture capture;
  {
    FlowGround g;
    ScriptedBrowser browser;
    EXPECT_TRUE(g.calendar(browser));
  }
  for (const char* body : {R"({"error":"x"})", "<html>", R"({"url":"file:///etc/passwd"})"}) {
    FlowGround g;
    // Only the body with a url is sent as a success, so it gets as far as the refused address; the
    // other two fail on their 403.
    g.rule("calendar-connect", FakeStatus{std::string_view(body).starts_with("{\"url") ? 200 : 403, body});
    ScriptedBrowser browser;
    EXPECT_FALSE(g.calendar(browser));
  }
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace ulvo::account::testing
