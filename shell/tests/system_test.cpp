// Thread names and the app-data folder.
#include <pthread.h>

#include <set>
#include <thread>

#include <gtest/gtest.h>

#include <shell/paths.hpp>
#include <shell/random.hpp>
#include <shell/thread_name.hpp>

namespace shell {
namespace {

// Each case runs the plain function and a real thread side by side. The last name is 6 ASCII bytes
// plus five 2-byte letters, 16 bytes in all; cutting at 15 would split the fifth letter, so 14
// bytes are expected.
TEST(ThreadName, TheKernelGetsAtMostFifteenBytes) {
  struct Case {
    std::string name;
    std::string kernel;
  } cases[] = {
      {"ulvo-capture-watchdog", "ulvo-capture-wa"},
      {"ulvo-mic", "ulvo-mic"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"sixteen-bytes-xx", "sixteen-bytes-x"},
      {"ulvo-x\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8\xD1\x81", "ulvo-x\xD0\xB7\xD0\xB0\xD0\xBF\xD0\xB8"},  // not inside a UTF-8 pair
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kernel_thread_name(c.name), c.kernel) << c.name;
    std::string kernel, full;
    // A fresh thread takes the name, so the test's own thread keeps its own. The join comes before
    // the captured strings are read, so they need no lock.
    std::thread([&] {
      set_thread_name(c.name);
      char buf[64] = {};
      // When the name cannot be read, kernel stays empty and the comparison after the join fails.
      if (pthread_getname_np(pthread_self(), buf, sizeof buf) == 0) kernel = buf;
      full = full_thread_name();
    }).join();
    EXPECT_EQ(kernel, c.kernel) << c.name;
    EXPECT_EQ(full, c.name);
  }
}

TEST(LocalDataDir, XdgRule) {
  struct Case {
    const char* xdg;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/data", "/home/u", "/data/org.x.app"},
      {nullptr, "/home/u", "/home/u/.local/share/org.x.app"},
      {"", "/home/u", "/home/u/.local/share/org.x.app"},
      {"relative/dir", "/home/u", "/home/u/.local/share/org.x.app"},  // only an absolute XDG_DATA_HOME counts
  };
  for (const auto& c : cases) {
    auto dir = local_data_dir_for("org.x.app", c.xdg, c.home);
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(dir->string(), c.expected);
  }
  // Without either variable there is no base to build on, while an absolute XDG path needs no
  // home.
  EXPECT_FALSE(local_data_dir_for("org.x.app", nullptr, nullptr).has_value());
  EXPECT_TRUE(local_data_dir_for("org.x.app", "/data", nullptr).has_value());
}

TEST(RandomSecret, ThirtyTwoLowerCaseHexDigitsNeverTheSameTwice) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto secret = random_secret();
    ASSERT_TRUE(secret.has_value()) << secret.error().text;
    EXPECT_EQ(secret->size(), 32u);
    EXPECT_EQ(secret->find_first_not_of("0123456789abcdef"), std::string::npos) << *secret;
    // insert reports false for a value already in the set, so a repeat among the 64 secrets fails
    // here.
    EXPECT_TRUE(seen.insert(*secret).second) << *secret;
  }
}

}  // namespace
}  // namespace shell
