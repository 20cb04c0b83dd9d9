// The authority's evaluator, the opener's scope and the shell's own plug-ins.
#include "fake_app.hpp"

#include <shell/authority.hpp>
#include <shell/plugins/dialog.hpp>
#include <shell/plugins/opener.hpp>
#include <shell/plugins/updater.hpp>

namespace shell::testing {
namespace {

// Pins down who may call what: the grant check by window label and command key, the opener's URL
// scope, and the plug-ins' commands and settings. The authority and scope tests ask the evaluators
// directly, row by row. The opener and updater tests build an app on the fake backend instead, so
// a call travels from a page to its answer. Plug-in settings have to be in the Context before the
// build, because a plug-in's setup checks them there.
TEST(Authority, EvaluatorEdgeCases) {
  Authority a(test_authority);
  ASSERT_TRUE(a.sorted());
  // Both label and key decide. "card-1" is refused open_url because that entry grants main alone,
  // while "card-0" may listen because the entry for that key grants main and card.
  struct Case {
    const char* label;
    const char* key;
    bool allowed;
  } cases[] = {
      {"main", "plugin:opener|open_url", true},
      {"card-1", "plugin:opener|open_url", false},
      {"mainx", "plugin:opener|open_url", false},   // only "main" itself is main
      {"main2", "plugin:event|listen", false},
      {"Main", "plugin:event|listen", false},
      {"card-", "plugin:event|listen", true},       // "card-*" matches "card-" itself
      {"card-0", "plugin:event|listen", true},
      {"card-0", "plugin:window|start_dragging", false},
      {"main", "plugin:window|start_dragging", true},
      {"card", "plugin:event|listen", false},
      {"xcard-1", "plugin:event|listen", false},
      {"", "plugin:event|listen", false},
      {"main", "plugin:Event|listen", false},        // keys compare exactly
      {"main", "plugin:event|Listen", false},
      {"main", "plugin:event|listen ", false},
      {"main", "plugin:event-listen", false},
      {"main", "plugin:dialog|save", false},         // not in the table
      {"main", "", false},
      {"main", "plugin:window|start-dragging", false},
  };
  for (const auto& c : cases) EXPECT_EQ(a.check(c.label, c.key), c.allowed) << c.label << " " << c.key;
  // An authority without a table refuses even a call that main is granted in the test table.
  EXPECT_FALSE(Authority().check("main", "plugin:event|listen"));

  // Equal neighbours do not count as sorted, so a key may stand in the table only once; otherwise
  // two different grants would compete for it.
  static constexpr AuthorityEntry repeated[] = {{"plugin:a|x", 1}, {"plugin:a|x", 2}};
  EXPECT_FALSE(Authority(repeated).sorted());
}

// Schemes are compared exactly: upper case and a leading space are refused, not normalised. The
// web schemes need both slashes, so "https:/x" fails, while "mailto:" and "tel:" have none.
TEST(Opener, ScopeTable) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://ulvo.example/x", true}, {"http://localhost:1/", true}, {"mailto:a@b.c", true},
      {"tel:+359", true},               {"file:///etc/passwd", false}, {"javascript:alert(1)", false},
      {"HTTPS://x", false},             {"Mailto:a@b", false},         {" https://x", false},
      {"https:/x", false},              {"", false},                   {"ftp://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenerScope::allows(c.url), c.allowed) << c.url;
}

TEST(Opener, OpenUrlCommand) {
  Builder b;
  b.plugin(opener_plugin()).plugin(updater_plugin()).plugin(dialog_plugin());
  Context ctx = test_context();
  // The braces around the single URL make a one-element list. A bare string in that place fails
  // the setup, as the updater test below shows.
  ctx.plugin_config = {{"updater", {{"endpoints", {"https://u.example/{{target}}"}}, {"pubkey", "KEY"}}}};
  FakeApp f(std::move(b), ctx);
  f.run([&](AppHandle app) {
    // A null "with" counts as absent. Naming a program is refused even when the URL itself is in
    // scope, and the rejection then names both.
    struct Case {
      const char* args;
      const char* expected;
    } cases[] = {
        {R"({"url":"https://ulvo.example/help"})", "ok null"},
        {R"({"url":"mailto:team@ulvo.example","with":null})", "ok null"},
        {R"({"url":"file:///etc/passwd"})", "rejected Not allowed to open url file:///etc/passwd"},
        {R"({"url":"https://x","with":"firefox"})", "rejected Not allowed to open url https://x with firefox"},
        {R"({"url":5})", "rejected invalid args `url` for command `open_url`: expected a string, found a number"},
    };
    for (const auto& c : cases) EXPECT_EQ(text_of(f.call("main", "plugin:opener|open_url", c.args)), c.expected) << c.args;
    // Only the two accepted URLs reached the backend, in call order; the refused rows were stopped
    // before it.
    EXPECT_EQ(f.fake->opened_urls, (std::vector<std::string>{"https://ulvo.example/help", "mailto:team@ulvo.example"}));
    // Set after the list is compared, since from here on opening fails. The backend's own text
    // becomes the rejection unchanged.
    f.fake->fail_open = "no handler for https";
    EXPECT_EQ(text_of(f.call("main", "plugin:opener|open_url", R"({"url":"https://x"})")), "rejected no handler for https");

    EXPECT_EQ(text_of(f.call("main", "plugin:updater|check")), "rejected unsupported");
    auto& settings = app.state<UpdaterSettings>();
    // The "{{target}}" placeholder is stored as written, not filled in at setup.
    EXPECT_EQ(settings.endpoints, (std::vector<std::string>{"https://u.example/{{target}}"}));
    EXPECT_EQ(settings.pubkey, "KEY");
  });
}

TEST(Updater, SettingsAreCheckedInItsSetup) {
  Builder b;
  b.plugin(updater_plugin());
  Context ctx = test_context();
  ctx.plugin_config = {{"updater", {{"endpoints", "not a list"}}}};
  // Builds directly because FakeApp would record a failed build as a test failure, and here the
  // failure is the expected result.
  auto built = b.build(ctx, std::make_unique<fake::FakeBackend>());
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().text, "plug-in updater failed to set up: the updater's endpoints are not a list");

  Builder empty;
  empty.plugin(updater_plugin());
  FakeApp f(std::move(empty));  // no settings at all: nothing to check, and that is fine
  f.run([&](AppHandle app) { EXPECT_TRUE(app.state<UpdaterSettings>().endpoints.empty()); });
}

}  // namespace
}  // namespace shell::testing
