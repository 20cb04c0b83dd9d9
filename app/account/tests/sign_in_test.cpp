// Signing in against the fake service, with the scripted browser following its redirects.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "account/tests/flow_ground.hpp"

namespace ulvo::account::testing {
namespace {

using upload::testing::FakeAccountConfig;
using upload::testing::FakeAfter;
using upload::testing::FakeBreakBody;
using upload::testing::FakeCustom;
using upload::testing::FakeStatus;
using upload::testing::LogEntry;
using upload::testing::ProxyRawReply;
using upload::testing::ProxyStall;
using Authorize = FakeAccountConfig::Authorize;

// Kept as text because the answers are compared as text: the members must come through in this
// order.
constexpr std::string_view user_json = R"({"id":"u-fake","name":"Fake User","email":"fake@example.test"})";

// The service address carries two extra slashes, yet the URL expected below has none of them: they
// are dropped before the path is added.
TEST(SignIn, TheWholeRoadAnswersTheTokenAndTheUserInTheServicesOrder) {
  FlowGround g;
  // The token request is answered by the route and then noted, so the record shows the front step before it.
  std::string token_body;
  g.rule("token", FakeAfter{FakeCustom{[&](const LogEntry&, const std::string& body) {
           token_body = body;
           g.note("token");
           return FakeStatus{200, R"({"access_token":")" + FlowGround::fake_token() + R"(","token_type":"bearer"})"};
         }}});
  ScriptedBrowser browser;
  auto answer = g.sign_in(browser, {g.fake->url() + "//", "Desktop · 2026-01-05", ""});
  ASSERT_TRUE(answer) << answer.error();
  // Comparing the dumped text also fixes the order token, user, adopted.
  EXPECT_EQ(answer->dump(), R"({"token":")" + FlowGround::fake_token() + R"(","user":)" + std::string(user_json) +
                                R"(,"adopted":0})");
  // The front step comes once, and before the code is exchanged, so it does not wait for the
  // service's answer.
  EXPECT_EQ(g.record(), (std::vector<std::string>{"front", "token"}));
  EXPECT_EQ(last_reply(browser), sign_in_pages().success);

  ASSERT_EQ(browser.opened().size(), 1u);
  // The ground's random source is a fixed one, so verifier and state are known beforehand and the
  // URL can be compared whole. It carries only the challenge made from the verifier; the verifier
  // itself first appears in the token request. An empty provider is still sent, as "provider=".
  const std::string expected_url =
      g.fake->url() + "/oauth/authorize?client_id=ulvo-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
      std::to_string(g.ports[0]) + "%2Fcallback&response_type=code&code_challenge=" + code_challenge(known_verifier()) +
      "&code_challenge_method=S256&state=" + known_state() + "&provider=";
  EXPECT_EQ(browser.opened()[0], expected_url);
  // The code came back query-encoded and goes out form-encoded: "~" is kept in one and escaped in the other.
  EXPECT_EQ(token_body, "grant_type=authorization_code&code=a%2Fb%2Bc%7E1&code_verifier=" + known_verifier() +
                            "&client_id=ulvo-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                            std::to_string(g.ports[0]) + "%2Fcallback&device_name=Desktop+%C2%B7+2026-01-05");
  // This is what the service understood after decoding: "Desktop+%C2%B7+2026-01-05" has become the
  // original name again, with "+" as a space and C2 B7 as the middle dot.
  auto tokens = g.logged("token");
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_EQ(tokens[0].status, 200);
  EXPECT_EQ(tokens[0].device_name, "Desktop · 2026-01-05");
  EXPECT_EQ(tokens[0].redirect_port, g.ports[0]);
  auto authorizes = g.logged("authorize");
  ASSERT_EQ(authorizes.size(), 1u);
  EXPECT_EQ(authorizes[0].provider, "");
}

TEST(FlowOptions, TheProductWaitsFiveMinutesOnItsOwnPortsAndGivesEachRequestThirtySeconds) {
  // Default values only. FlowGround puts its own ports and random source in their place, so the
  // other tests would not notice a change here.
  FlowOptions options;
  EXPECT_EQ(options.wait, std::chrono::minutes(5));
  EXPECT_TRUE(std::ranges::equal(options.ports, LOOPBACK_PORTS));
  EXPECT_EQ(options.http.total_timeout, std::chrono::seconds(30));
  EXPECT_EQ(options.http.connect_timeout, std::chrono::milliseconds(0)) << "libcurl's own default";
  // Null stands for the system's generator, and an empty factory for the ordinary client.
  EXPECT_EQ(options.random, nullptr);
  EXPECT_FALSE(options.make_client);
}

// What the browser brings back decides before any request: each return gets exactly one front step, and the
// page the browser was shown looks only at the error.
TEST(SignIn, ReturnsAreJudgedErrorFirstThenStateThenCode) {
  // The raw text is the query the service sends back in Raw mode, with {state} filled in by the
  // real state. The other modes leave it empty.
  struct Case {
    Authorize mode;
    std::string raw;
    std::string text;
    bool failure_page;
  };
  // The second row has both an error and a foreign state, and the error is what gets reported. A
  // wrong state and a missing code still get the success page, because the receiver picks the page
  // before the flow has compared anything.
  const std::vector<Case> cases = {
      {Authorize::Error, "", "User cancelled", true},
      {Authorize::Raw, "error=access_denied&state=zz", "access_denied", true},
      {Authorize::WrongState, "", "this sign-in did not start here — try again", false},
      {Authorize::NoCode, "", "the sign-in returned no authorization code", false},
      // An empty code goes on to the exchange, which the service refuses.
      {Authorize::Raw, "code=&state={state}", "invalid_grant", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    FlowGround g;
    g.authorize(c.mode, c.raw);
    ScriptedBrowser browser;
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
    // A refused return brings the front step just as a good one does.
    EXPECT_EQ(g.fronts(), 1);
    EXPECT_EQ(last_reply(browser), c.failure_page ? sign_in_pages().failure : sign_in_pages().success);
    // Only the empty code gets as far as a token request. The other rows must end without one, so
    // a return with a foreign state never has its code exchanged.
    EXPECT_EQ(g.logged("token").size(), c.mode == Authorize::Raw && c.raw.starts_with("code=") ? 1u : 0u);
  }
}

TEST(SignIn, TokenAnswersBecomeTheServicesWordsOrTheStartOfItsBody) {
  // "é" takes two bytes, so this is 600 bytes but 300 characters. The expected cut at 400 bytes
  // leaves 200 of them; a limit counted in characters would have let the whole text through.
  const std::string long_text = [] {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "é";
    return text;
  }();
  struct Case {
    std::string name;
    upload::testing::FaultAction action;
    std::string text;
  };
  // The description goes before the error code, but one that is null does not fall back to the
  // code: the body is shown as it stands. An empty body gives an empty message. With status 200, a
  // token that is no string, a body that is no JSON and one that breaks off all end in the same
  // sentence.
  const std::vector<Case> cases = {
      {"error", FakeStatus{400, R"({"error":"invalid_grant"})"}, "invalid_grant"},
      {"null description", FakeStatus{400, R"({"error_description":null,"error":"invalid_grant"})"},
       R"({"error_description":null,"error":"invalid_grant"})"},
      {"description", FakeStatus{400, R"({"error_description":"x","error":"invalid_grant"})"}, "x"},
      {"empty 502", FakeStatus{502, ""}, ""},
      {"long text", FakeStatus{500, long_text}, long_text.substr(0, 400)},
      {"numeric token", FakeStatus{200, R"({"access_token":5})"}, "the server returned no access token"},
      {"not JSON", FakeStatus{200, "<html>ok</html>"}, "the server returned no access token"},
      {"broken body", FakeBreakBody{200, 100, 10}, "the server returned no access token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGround g;
    g.rule("token", c.action);
    ScriptedBrowser browser;
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.text);
  }
}

TEST(SignIn, AServiceThatQuotesTheVerifierBackNeverShowsIt) {
  FlowGround g;
  // Sends the form straight back as the error body. It is not JSON, so the flow would quote its
  // start, verifier included.
  g.rule("token", FakeCustom{[](const LogEntry&, const std::string& body) { return FakeStatus{400, body}; }});
  ScriptedBrowser browser;
  auto answer = g.sign_in(browser);
  ASSERT_FALSE(answer);
  // The marker proves that the verifier was replaced. Its absence alone would also be seen if the
  // text had been cut off before it.
  EXPECT_NE(answer.error().find("code_verifier=[verifier]"), std::string::npos) << answer.error();
  EXPECT_EQ(answer.error().find(known_verifier()), std::string::npos) << answer.error();
}

TEST(SignIn, ATokenRequestWithoutAnAnswerIsNoReach) {
  struct Case {
    std::string name;
    upload::testing::FaultAction action;
    // Only the start is compared; what follows is detail about the failed transfer.
    std::string lead;
  };
  const std::vector<Case> cases = {
      {"empty reply", ProxyRawReply{""}, "could not reach the server: no answer: "},
      {"stall", ProxyStall{}, "could not reach the server: timed out: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These faults belong to the connection and not to an HTTP answer, so they are produced by a
    // proxy in front of the fake service.
    FlowGround g({.front = true});
    // The stall would otherwise last the default of 30 seconds.
    g.options.http.total_timeout = std::chrono::milliseconds(500);
    // Matches the token path alone, so the browser's visit to the authorize page still goes
    // through.
    g.proxy_rule("^/oauth/token", c.action);
    ScriptedBrowser browser;
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().starts_with(c.lead)) << answer.error();
  }
}

TEST(SignIn, AccountAnswers) {
  // The token has been granted in all of these cases, and the sign-in still fails as a whole: no
  // answer without a user is handed out.
  struct Case {
    std::string name;
    upload::testing::FaultAction action;
    std::string text;  // the whole rejection, or its start when `lead`
    bool lead = false;
    bool proxied = false;
  };
  // A refusal is reported by its status and not by the service's words. Valid JSON without "user"
  // is told apart from a body that cannot be read, and the latter names the transfer or decoding
  // error.
  const std::vector<Case> cases = {
      {"401", FakeStatus{401, R"({"error":"unauthorized"})"}, "signed in, but the server would not say who: 401"},
      {"no user", FakeStatus{200, "{}"}, "the server described no user"},
      {"not JSON", FakeStatus{200, "<html>"}, "signed in, but could not read the account: no answer: error decoding response body: ", true},
      {"broken body", FakeBreakBody{200, 100, 10}, "signed in, but could not read the account: no answer", true},
      {"stall", ProxyStall{}, "signed in, but could not read the account: timed out: ", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FlowGround g({.front = c.proxied});
    // The stall needs the proxy, with a short time-out to end it. The other cases are ordinary
    // answers from the fake service itself.
    if (c.proxied) {
      g.options.http.total_timeout = std::chrono::milliseconds(500);
      g.proxy_rule("^/v1/me", c.action);
    } else {
      g.rule("me", c.action);
    }
    ScriptedBrowser browser;
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    if (c.lead) {
      EXPECT_TRUE(answer.error().starts_with(c.text)) << answer.error();
    } else {
      EXPECT_EQ(answer.error(), c.text);
    }
  }
}

// A "user" that is present but null counts as an answer, unlike the empty object above, which is
// refused.
TEST(SignIn, ANullUserIsPassedOn) {
  FlowGround g;
  g.rule("me", FakeStatus{200, R"({"user":null})"});
  ScriptedBrowser browser;
  auto answer = g.sign_in(browser);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(answer->dump(), R"({"token":")" + FlowGround::fake_token() + R"(","user":null,"adopted":0})");
}

// Fails without touching the buffer, so a flow that ignored the result would go on with bytes
// nobody filled.
class FailingRandom final : public RandomSource {
 public:
  std::expected<void, std::string> fill(std::span<unsigned char>) override {
    return std::unexpected("the generator is not seeded");
  }
};

// Each seam fails its own step, and the listener is gone when the call is.
TEST(SignIn, SeamsFailTheirOwnStep) {
  {
    FlowGround g;
    // Takes the place of the real client factory. The message is built up in layers: the flow's
    // own lead, the words for Kind::Build, then the detail given here.
    g.options.make_client = [](const upload::HttpSettings&) -> std::expected<upload::HttpClient, upload::HttpError> {
      return std::unexpected(upload::HttpError{upload::HttpError::Kind::Build, {"no handle"}});
    };
    ScriptedBrowser browser;
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "cannot build an http client: could not be built: no handle");
  }
  {
    FlowGround g;
    FailingRandom failing;
    // The options hold a plain pointer, so the source has to live until the call is over.
    g.options.random = &failing;
    ScriptedBrowser browser;
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "could not make a sign-in key: the generator is not seeded");
    // No browser was opened: the keys are made before the user sees anything. The bind below shows
    // that the failed call also let go of its port.
    EXPECT_TRUE(browser.opened().empty());
    auto again = bind_loopback(g.ports);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->port(), g.ports[0]);
  }
  {
    FlowGround g;
    ScriptedBrowser browser;
    // The browser's own reason is appended to the flow's lead, so the user learns why nothing
    // opened.
    browser.fail_with("no browser is set");
    auto answer = g.sign_in(browser);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "could not open a browser to sign in: no browser is set");
  }
  {
    FlowGround g;
    ScriptedBrowser browser;
    // A scheme that is not the web's is turned down before the browser is asked, and the service
    // hears nothing of it.
    auto answer = g.sign_in(browser, {"file:///x", "Desktop", "google"});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "could not open a browser to sign in: only web addresses are opened");
    EXPECT_TRUE(browser.opened().empty());
    EXPECT_TRUE(g.fake->log().empty());
  }
}

// Strays get the 404 and neither end nor stretch the wait; with nobody coming back the call ends on time,
// without a front step, and the port is free again.
TEST(SignIn, TheWaitEndsOnItsDeadlineWhateverStraysArrive) {
  FlowGround g;
  // The authorize page keeps the browser, so no redirect ever reaches the receiver and only the
  // strays do.
  g.authorize(Authorize::Stay);
  // The strays come well inside the wait, so that a slow (sanitised, loaded) machine still has them answered
  // before the deadline closes the receiver.
  g.options.wait = std::chrono::milliseconds(1000);
  const std::string favicon = "GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ScriptedBrowser browser({pause(std::chrono::milliseconds(100)), stray(favicon), pause(std::chrono::milliseconds(150)),
                           stray(favicon)});
  // Taken before the call, so the whole wait lies inside the measured time and the lower bound
  // cannot fail by rounding of the start.
  auto started = std::chrono::steady_clock::now();
  auto answer = g.sign_in(browser);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "signing in timed out — try again");
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(g.fronts(), 0);
  // The replies are complete only when the script has run out, so this has to come before they are
  // read.
  ASSERT_TRUE(browser.finished(std::chrono::seconds(10)));
  auto replies = browser.replies();
  ASSERT_EQ(replies.size(), 2u);
  for (const auto& reply : replies) EXPECT_EQ(reply.got, NOT_FOUND);
  auto again = bind_loopback(g.ports);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->port(), g.ports[0]);
}

// Five waits hold the five ports; a sixth fails at once, before any request, and the five still finish.
TEST(SignIn, FiveWaitsHoldEveryPortAndASixthIsRefusedAtOnce) {
  FlowGround g;
  std::vector<std::unique_ptr<ScriptedBrowser>> browsers;
  for (int i = 0; i < 5; ++i) {
    // The pause of three seconds keeps each of the five waiting, and so its port taken, while the
    // sixth is tried.
    browsers.push_back(std::make_unique<ScriptedBrowser>(std::vector<BrowserStep>{pause(std::chrono::milliseconds(3000)), come_back()}));
  }
  // Sized before the threads start. Each one writes only its own element and the vector never
  // moves, so no lock is needed.
  std::vector<std::expected<shell::Json, std::string>> answers(5, std::unexpected(std::string("not run")));
  std::vector<std::thread> calls;
  for (int i = 0; i < 5; ++i) {
    // The index is captured by value, because the loop variable has moved on by the time the
    // thread reads it.
    calls.emplace_back([&, i] {
      FlowOptions options = g.options;
      options.random = nullptr;  // the system's generator: five calls, five proofs
      FlowEnv env{*browsers[i], [&] { g.note("front"); }};
      answers[i] = account::sign_in({g.fake->url(), "Desktop", "google"}, env, options);
    });
  }
  // An opened page shows that the flow already holds its port, since the URL names it. Trying the
  // sixth earlier could give it a port that was still free.
  auto all_opened = [&] {
    for (auto& browser : browsers) {
      if (browser->opened().empty()) return false;
    }
    return true;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!all_opened() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(all_opened());
  ScriptedBrowser sixth;
  auto refused = g.sign_in(sixth);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), ports_busy_text(g.ports));
  EXPECT_TRUE(sixth.opened().empty());
  // The answers may be read only after the joins, when the threads have finished writing them.
  for (auto& call : calls) call.join();

  std::set<std::string> redirect_ports;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(answers[i]) << answers[i].error();
    std::string url = browsers[i]->opened()[0];
    std::size_t from = url.find("127.0.0.1%3A") + 12;
    redirect_ports.insert(url.substr(from, url.find("%2Fcallback") - from));
  }
  EXPECT_EQ(redirect_ports.size(), 5u);
  // Five and not six: the refused call never got as far as the service.
  EXPECT_EQ(g.logged("authorize").size(), 5u);
  EXPECT_EQ(g.logged("token").size(), 5u);
}

TEST(SignIn, NothingReachesStandardError) {
  // Set up before the first ground. Each ground is torn down inside its own block, so anything
  // printed on the way out is captured as well.
  StderrCapture capture;
  {
    FlowGround g;
    ScriptedBrowser browser;
    EXPECT_TRUE(g.sign_in(browser));
  }
  for (auto mode : {Authorize::Error, Authorize::WrongState}) {
    FlowGround g;
    g.authorize(mode);
    ScriptedBrowser browser;
    EXPECT_FALSE(g.sign_in(browser));
  }
  {
    FlowGround g;
    // The echoed form holds the verifier, which makes this the failure where a stray log line
    // would give away the most.
    g.rule("token", FakeCustom{[](const LogEntry&, const std::string& body) { return FakeStatus{400, body}; }});
    ScriptedBrowser browser;
    EXPECT_FALSE(g.sign_in(browser));
  }
  EXPECT_EQ(capture.text(), "");
}

}  // namespace
}  // namespace ulvo::account::testing
