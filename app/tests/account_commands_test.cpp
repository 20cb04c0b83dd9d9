// sign_in and calendar_authorize as a page reaches them: through the bridge and the dispatcher, on the fake
// backend, on ports the kernel handed out.

#include <gtest/gtest.h>

#include <account/testing/free_ports.hpp>

#include "app/tests/harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;
using testing::rejection;

StartOptions private_ports(std::chrono::milliseconds wait = std::chrono::milliseconds(300)) {
  StartOptions options;
  options.account.wait = wait;
  options.account.ports = account::testing::free_ports(5);
  return options;
}

TEST(AccountCommands, AnArgumentErrorRefusesTheCallBeforeThePortOrTheBrowser) {
  AppHarness h(make_builder(private_ports()));
  h.run([&](shell::AppHandle) {
    EXPECT_EQ(rejection(h.call("sign_in", "{}")),
              "invalid args `apiBase` for command `sign_in`: command sign_in missing required key apiBase");
    EXPECT_EQ(rejection(h.call("sign_in", R"({"apiBase":"http://127.0.0.1:9","deviceName":"d"})")),
              "invalid args `provider` for command `sign_in`: command sign_in missing required key provider");
    EXPECT_EQ(rejection(h.call("calendar_authorize", R"({"apiBase":"http://127.0.0.1:9","token":"t","provider":"g","hint":5})")),
              "invalid args `hint` for command `calendar_authorize`: expected a string, found a number");
  });
  EXPECT_TRUE(h.fake().opened_urls.empty());
}

// A base that is no web address gets as far as the HTTP layer, which refuses it: the body ran, with or without
// a hint, and bound a port of the host's list to say so.
TEST(AccountCommands, CalendarRunsWithoutAHintAndWithANullOne) {
  for (const char* hint : {"", R"(,"hint":null)"}) {
    AppHarness h(make_builder(private_ports()));
    h.run([&](shell::AppHandle) {
      std::string args = std::string(R"({"apiBase":"file:///x","token":"t","provider":"google")") + hint + "}";
      EXPECT_TRUE(rejection(h.call("calendar_authorize", args)).starts_with("could not reach the server: could not be built: "))
          << hint;
    });
  }
}

// The whole road through the shell up to the browser: the authorize address goes to the shell's opener with
// the first port of the host's list, and with nobody coming back the wait ends without bringing the window up.
TEST(AccountCommands, SignInOpensTheAuthorizePageOnTheHostsPortThenTimesOut) {
  StartOptions options = private_ports();
  const std::uint16_t port = options.account.ports.front();
  AppHarness h(make_builder(options));
  h.run([&](shell::AppHandle) {
    h.fake().log.clear();
    auto answer = h.call("sign_in", R"({"apiBase":"http://127.0.0.1:9//","deviceName":"d","provider":"google"})");
    EXPECT_EQ(rejection(answer), "signing in timed out — try again");
  });
  ASSERT_EQ(h.fake().opened_urls.size(), 1u);
  const std::string& url = h.fake().opened_urls[0];
  EXPECT_TRUE(url.starts_with("http://127.0.0.1:9/oauth/authorize?client_id=ulvo-desktop&redirect_uri=http%3A%2F%2F127.0.0.1%3A" +
                              std::to_string(port) + "%2Fcallback&response_type=code&code_challenge="))
      << url;
  EXPECT_TRUE(url.ends_with("&provider=google")) << url;
  for (const std::string& entry : h.fake().log) EXPECT_FALSE(entry.starts_with("show main")) << entry;
}

}  // namespace
}  // namespace ulvo::app
