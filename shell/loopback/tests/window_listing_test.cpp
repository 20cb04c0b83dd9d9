/*
 * Builds two windows on a virtual desktop and compares their whole JSON listing. One has nearly
 * every part of its description set away from the defaults, the other only a label and a URL, so
 * between them they show both what is passed on and what the defaults are.
 */
#include "window_listing.hpp"

#include <gtest/gtest.h>

namespace shell::loopback {
namespace {

TEST(WindowListing, AWindowIsListedWithItsStateItsDescriptionAndItsAddress) {
  ActivityLog log;
  VirtualDesktop desk(log);
  WindowDesc card;
  card.label = "card-0";
  card.url = "card.html";
  // Letters outside ASCII must reach the listing unchanged.
  card.title = "улво";
  card.w = 404;
  card.h = 160;
  // The y of 0 is a real position and must be listed as 0, not as null.
  card.pos = std::pair{1516.0, 0.0};
  card.decorations = false;
  card.transparent = card.webview_transparent = card.always_on_top = card.skip_taskbar = card.all_workspaces = true;
  card.focused = card.webview_focus_on_create = false;
  // Everything not set here is a default that the second case pins, such as the size of 800 by
  // 600.
  WindowDesc plain;
  plain.label = "main";
  plain.url = "index.html#top";

  // The card is built first and asks for no focus, so the main window ends up focused. Both
  // handles are kept to the end, because dropping one would destroy its window.
  auto built_card = desk.create_window(card, "T1");
  auto built_main = desk.create_window(plain, "T2");
  ASSERT_TRUE(built_card && built_main);
  // The inner size follows a resize; the description keeps what was built.
  ASSERT_TRUE((*built_card)->set_inner_size(404, 48));

  // For the card, height is 48 after the resize while h under desc is still 160.
  struct Case {
    const char* label;
    Json expected;
  } cases[] = {
      {"card-0",
       {{"label", "card-0"}, {"url", "card.html"}, {"visible", true}, {"minimized", false}, {"focused", false},
        {"width", 404}, {"height", 48},
        {"desc", {{"x", 1516}, {"y", 0}, {"w", 404}, {"h", 160}, {"title", "улво"}, {"decorations", false},
                  {"transparent", true}, {"always_on_top", true}, {"focused", false}, {"skip_taskbar", true},
                  {"all_workspaces", true}, {"visible", true}, {"resizable", true},
                  {"webview_transparent", true}, {"webview_focus_on_create", false}}},
        {"address", "/card.html?w=T1"}}},
      // No position given: the platform places it, and x and y say so with null.
      {"main",
       {{"label", "main"}, {"url", "index.html#top"}, {"visible", true}, {"minimized", false}, {"focused", true},
        {"width", 800}, {"height", 600},
        {"desc", {{"x", nullptr}, {"y", nullptr}, {"w", 800}, {"h", 600}, {"title", ""}, {"decorations", true},
                  {"transparent", false}, {"always_on_top", false}, {"focused", true}, {"skip_taskbar", false},
                  {"all_workspaces", false}, {"visible", true}, {"resizable", true},
                  {"webview_transparent", false}, {"webview_focus_on_create", true}}},
        {"address", "/index.html?w=T2#top"}}},
  };
  for (const auto& c : cases) {
    auto state = desk.window(c.label);
    ASSERT_TRUE(state) << c.label;
    EXPECT_EQ(window_json(*state), c.expected) << c.label;
    // The listing works the address out from the URL and token itself, so it is held against the
    // desktop's own answer: both must lead to the same page.
    EXPECT_EQ(window_json(*state)["address"], *desk.page_path(c.label)) << c.label;
  }
}

}  // namespace
}  // namespace shell::loopback
