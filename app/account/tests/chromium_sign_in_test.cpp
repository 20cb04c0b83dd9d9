// Signing in with a real browser: headless Chromium follows the fake service's redirect to our receiver.
#include <gtest/gtest.h>

#include <upload/tests/temp_dir.hpp>

#include "account/testing/chromium_opener.hpp"
#include "account/tests/flow_ground.hpp"

namespace ulvo::account::testing {
namespace {

// Covers the path the scripted browser stands in for elsewhere: a real redirect, a real request to
// the receiver, and the page as rendered.
TEST(ChromiumSignIn, ARealBrowserCompletesTheSignIn) {
  if (!ChromiumOpener::available()) GTEST_SKIP() << ChromiumOpener::default_binary() << " is not installed";
  // Declared before the browser that is given its path, so it outlives the browser.
  upload::testing::TempDir folder;
  FlowGround g;
  // Takes out the ground's counting generator, so this run does not rest on known bytes.
  g.options.random = nullptr;
  ChromiumOpener chromium(folder.path());
  auto answer = g.sign_in(chromium);
  ASSERT_TRUE(answer) << answer.error() << "\n" << chromium.log();
  EXPECT_EQ((*answer)["token"], FlowGround::fake_token());
  EXPECT_EQ(g.logged("authorize").size(), 1u);
  EXPECT_EQ(g.logged("token").size(), 1u);
  EXPECT_EQ(g.fronts(), 1);
  // The flow can answer while Chromium is still running. Its exit code and page are read only
  // after it has ended.
  ASSERT_TRUE(chromium.wait_exit(std::chrono::seconds(45))) << chromium.log();
  EXPECT_EQ(chromium.exit_code(), 0) << chromium.log();
  EXPECT_NE(chromium.dom().find("Ulvo is finishing signing you in. You can close this tab."), std::string::npos)
      << chromium.dom();
}

}  // namespace
}  // namespace ulvo::account::testing
