// The allowed-command table: its size and split, each plug-in's share, and the edge cases of the check.
#include <map>

#include <shell/authority.hpp>

#include "app/authority_table.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

// Pins the allowed-command table at three levels: its contents by counting, the decision of
// shell::Authority for single label and key pairs, and the answers a page gets over the bridge. An
// entry grants either main alone or main and the cards, so moving a command from one group to the
// other shifts the counts even when the total stays the same. Adding or removing a key means
// updating the totals and the per-plug-in maps together.
TEST(AuthorityTable, HoldsOneHundredAndEightKeysSplitEightyEightFourSixteen) {
  ASSERT_EQ(authority_table.size(), 108u);
  EXPECT_TRUE(shell::Authority(authority_entries()).sorted());
  // A plug-in enters main_only with its first main-only entry, so one without such entries must be
  // absent from the expected map, not listed with zero.
  std::map<std::string, int> per_plugin, main_only;
  int both = 0, main = 0;
  for (const auto& entry : authority_table) {
    ASSERT_TRUE(entry.key.starts_with("plugin:")) << entry.key;
    auto bar = entry.key.find('|');
    ASSERT_NE(bar, std::string_view::npos);
    // 7 is the length of "plugin:". In "plugin:capture|start_capture" the bar is at 14, so
    // substr(7, 7) gives "capture".
    std::string plugin(entry.key.substr(7, bar - 7));
    ++per_plugin[plugin];
    if (entry.mask == grant_both) {
      ++both;
    } else {
      ASSERT_EQ(entry.mask, grant_main) << entry.key;
      ++main;
      ++main_only[plugin];
    }
  }
  EXPECT_EQ(both, 92);  // 88 with two grants and the 4 event keys with three, which grant the same
  EXPECT_EQ(main, 16);
  EXPECT_EQ(per_plugin, (std::map<std::string, int>{{"app", 8}, {"capture", 9}, {"event", 4}, {"image", 5},
                                                    {"menu", 22}, {"opener", 2}, {"path", 8}, {"resources", 1},
                                                    {"tray", 12}, {"updater", 4}, {"webview", 4}, {"window", 29}}));
  // These add up to the 16 above. The single window entry is start_dragging, which the cases below
  // allow in main and refuse in card-1.
  EXPECT_EQ(main_only, (std::map<std::string, int>{{"capture", 9}, {"opener", 2}, {"updater", 4}, {"window", 1}}));
}

TEST(AuthorityTable, GrantsByWindowKind) {
  shell::Authority authority(authority_entries());
  struct Case {
    const char* label;
    const char* key;
    bool allowed;
  };
  // Labels match "main" as a whole but cards by the prefix "card-". Keys must match to the last
  // character: other case, a hyphen for an underscore or a trailing space is refused.
  const Case cases[] = {
      {"main", "plugin:capture|start_capture", true},
      {"card-0", "plugin:capture|start_capture", false},
      {"card-12", "plugin:capture|discard_local", false},
      {"main", "plugin:event|listen", true},
      {"card-7", "plugin:event|listen", true},
      {"card-7", "plugin:event|emit_to", true},
      {"main", "plugin:window|start_dragging", true},
      {"card-1", "plugin:window|start_dragging", false},
      {"card-1", "plugin:window|title", true},
      {"main", "plugin:dialog|save", false},
      {"main", "plugin:window|hide", false},
      {"main", "plugin:opener|open_path", false},
      {"main", "plugin:opener|open_url", true},
      {"card-1", "plugin:opener|open_url", false},
      {"main", "plugin:updater|check", true},
      {"card-1", "plugin:updater|check", false},
      {"main", "plugin:app|shell_version", true},
      {"main", "plugin:app|tauri_version", false},
      {"mainx", "plugin:app|version", false},      // only begins with "main"
      {"mainx", "plugin:capture|start_capture", false},
      {"Main", "plugin:event|listen", false},
      {"card-", "plugin:path|join", true},         // "card-" with nothing after it is a card
      {"card", "plugin:path|join", false},
      {"main", "plugin:Capture|start_capture", false},
      {"main", "plugin:capture|start-capture", false},
      {"main", "plugin:capture|start_capture ", false},
      {"main", "save_text", false},               // application commands are not in the table
      {"main", "plugin:tray|new", true},
  };
  for (const auto& c : cases) EXPECT_EQ(authority.check(c.label, c.key), c.allowed) << c.label << " " << c.key;
}

TEST(AuthorityTable, RefusalsAndUnservedGrantsOverTheBridge) {
  // The second argument edits the context before the application is built, which gives the bridge
  // a real page labelled card-0 to call from.
  testing::AppHarness h(make_builder(), [](shell::Context& context) {
    auto card = main_window_desc();
    card.label = "card-0";
    context.windows.push_back(card);
  });
  h.run([&](shell::AppHandle) {
    // The same empty arguments go out from both windows. The card gets the authority's text and
    // not the missing key's, so the grant is checked before the arguments are read.
    EXPECT_EQ(testing::rejection(h.call("plugin:capture|start_capture", "{}", "card-0")),
              "command plugin:capture|start_capture is not allowed in window card-0");
    // Allowed in main, so the plug-in itself reads the arguments.
    EXPECT_EQ(testing::rejection(h.call("plugin:capture|start_capture", "{}", "main")),
              "invalid args `payload` for command `start_capture`: command start_capture missing required key payload");
    // This key is granted but has no handler, so the call passes the authority and fails at
    // dispatch with "not found" instead of "not allowed".
    EXPECT_EQ(testing::rejection(h.call("plugin:tray|new", "{}", "main")), "Command plugin:tray|new not found");
    EXPECT_TRUE(h.call("early_take", R"({"event":"e"})", "card-0").ok);  // application commands reach every window
  });
}

}  // namespace
}  // namespace ulvo::app
