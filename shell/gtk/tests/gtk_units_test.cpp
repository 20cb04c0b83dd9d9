// The desktop backend's pure rules, without a display: language tags, the navigation lock, the tray's pixel
// and label formats, the web data folders and suggested file names.
#include <gtest/gtest.h>

#include "languages.hpp"
#include "page_policy.hpp"
#include "services.hpp"
#include "tray_pixels.hpp"
#include "web_context.hpp"

namespace shell::gtk {
namespace {

// Feeds fixed inputs to the backend's free functions and compares each result with a literal. The
// tests share no state, so they can run in any order. The two rules with many cases walk a table
// and print the failing row's input; the others check a few values directly.
TEST(LanguageTags, FollowTheLocaleNamesAndDropCAndPosix) {
  struct Case {
    std::vector<std::string> names, tags;
  };
  const Case cases[] = {
      {{"de_DE.UTF-8", "de_DE", "de.UTF-8", "de", "C"}, {"de-DE", "de"}},
      {{"sr_RS@latin", "sr_RS", "sr", "C"}, {"sr-RS", "sr"}},
      {{"C.UTF-8", "C"}, {}},
      {{"POSIX"}, {}},
      {{"bg_BG.UTF-8", "en_US", "en", "C"}, {"bg-BG", "en-US", "en"}},
  };
  // "de_DE.UTF-8" and "de_DE" both give "de-DE", which is expected once, at its first place.
  // front() needs every row to have at least one name.
  for (const Case& c : cases) EXPECT_EQ(language_tags(c.names), c.tags) << c.names.front();
}

TEST(NavigationLock, AllowsOnlyOurPagesAndSendsClickedLinksOut) {
  struct Case {
    const char* uri;
    bool click;
    NavigationVerdict verdict;
  };
  using V = NavigationVerdict;
  // The host must match whole, so a longer host or a user part before "@" is ignored. A click
  // matters only for outside addresses: the same https link is opened externally with it and
  // ignored without. Schemes compare case-sensitively, hence the "HTTPS" row.
  const Case cases[] = {
      {"ulvo://localhost/", false, V::allow},
      {"ulvo://localhost/index.html?x=1#y", false, V::allow},
      {"ulvo://localhost", false, V::allow},
      {"ulvo://localhost.evil.example/", false, V::ignore},
      {"ulvo://localhost@evil.example/", false, V::ignore},
      {"ulvo://other/", false, V::ignore},
      {"about:blank", false, V::allow},
      {"about:srcdoc", false, V::allow},
      {"about:config", false, V::ignore},
      {"https://example.org/", true, V::open_externally},
      {"https://example.org/", false, V::ignore},  // a script's redirect goes nowhere
      {"http://127.0.0.1:8080/", true, V::open_externally},
      {"mailto:a@example.org", true, V::open_externally},
      {"file:///etc/passwd", true, V::ignore},
      {"javascript:alert(1)", true, V::ignore},
      {"HTTPS://example.org/", true, V::ignore},
      {"", false, V::ignore},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_navigation(c.uri, c.click), c.verdict) << c.uri << " click " << c.click;
}

TEST(TrayPixels, RgbaBecomesNetworkOrderArgb) {
  Image image;
  image.width = 2;
  image.height = 1;
  // Eight different values, so any swapped channel or pixel shows: R1 G2 B3 A4 becomes 4, 1, 2, 3.
  image.rgba = {1, 2, 3, 4, 10, 20, 30, 40};
  EXPECT_EQ(rgba_to_network_argb(image), (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
}

TEST(TrayLabels, UnderscoresAreDoubled) {
  EXPECT_EQ(dbusmenu_label("Отвори Улво"), "Отвори Улво");
  // Each underscore doubles on its own, so an existing pair becomes four.
  EXPECT_EQ(dbusmenu_label("a_b__c"), "a__b____c");
  EXPECT_EQ(dbusmenu_label("_"), "__");
}

TEST(WebData, LivesUnderTheAppDataAndTheCacheFolders) {
  // The first path already ends in the identifier; the cache base doesn't, so it is added there.
  auto dirs = web_data_dirs("/d/org.korvanex.ulvo.desktop", "org.korvanex.ulvo.desktop", "/c", "/h");
  EXPECT_EQ(dirs.data, "/d/org.korvanex.ulvo.desktop/webview");
  EXPECT_EQ(dirs.cache, "/c/org.korvanex.ulvo.desktop/webview");
  // A relative XDG_CACHE_HOME is ignored, as the XDG rules say.
  EXPECT_EQ(web_data_dirs("/d/x", "x", "rel", "/h").cache, "/h/.cache/x/webview");
  EXPECT_EQ(web_data_dirs("/d/x", "x", nullptr, "/h").cache, "/h/.cache/x/webview");
}

TEST(SuggestedNames, SlashesBecomeUnderscores) {
  EXPECT_EQ(suggested_file_name("a/b/c.txt"), "a_b_c.txt");
  EXPECT_EQ(suggested_file_name("/"), "_");
  EXPECT_EQ(suggested_file_name("notes.txt"), "notes.txt");
}

}  // namespace
}  // namespace shell::gtk
