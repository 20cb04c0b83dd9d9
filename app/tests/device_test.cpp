// The device-information plug-in's script, and where it runs.
#include "app/device_plugin.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

using testing::AppHarness;

// Each row gives the exact script text, so key order is checked by plain string equality. Fields
// are put as os, os_version, model and must come out as model, os, os_version. A field that is
// absent or empty leaves no key behind, and with none left the object is still written, as {}.
TEST(DeviceScript, WritesKnownNonEmptyValuesInKeyOrder) {
  struct Case {
    std::optional<std::string> os, os_version, model;
    const char* script;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt, "window.__ULVO_DEVICE__ = {};"},
      {"Linux", "12", "ThinkPad", R"(window.__ULVO_DEVICE__ = {"model":"ThinkPad","os":"Linux","os_version":"12"};)"},
      {"Linux", "", std::nullopt, R"(window.__ULVO_DEVICE__ = {"os":"Linux"};)"},
      {"", "", "", "window.__ULVO_DEVICE__ = {};"},
      {"a\"b</script>", std::nullopt, std::nullopt, R"(window.__ULVO_DEVICE__ = {"os":"a\"b</script>"};)"},
      {"\xff", std::nullopt, std::nullopt, "window.__ULVO_DEVICE__ = {};"},  // not writable as JSON
  };
  for (const auto& c : cases) {
    DeviceFields fields;
    put_device_field(fields, "os", c.os);
    put_device_field(fields, "os_version", c.os_version);
    put_device_field(fields, "model", c.model);
    EXPECT_EQ(device_script(fields), c.script);
  }
  // Putting a key again replaces its value, but an empty value is skipped rather than clearing the
  // key, so "second" survives the third put.
  DeviceFields twice;
  put_device_field(twice, "os", "first");
  put_device_field(twice, "os", "second");
  put_device_field(twice, "os", "");
  EXPECT_EQ(device_script(twice), R"(window.__ULVO_DEVICE__ = {"os":"second"};)");
}

TEST(DevicePlugin, ItsScriptRunsAfterTheBridgeInEveryLoadOfEveryWindow) {
  // A second window joins the context before the application is built, so the check covers more
  // than main.
  AppHarness h(make_builder(), [](shell::Context& context) {
    auto card = main_window_desc();
    card.label = "card-0";
    context.windows.push_back(card);
  });
  h.run([&](shell::AppHandle) {
    for (const char* label : {"main", "card-0"}) {
      // Load 0 is the page the window opened with, load 1 a reload of it.
      for (int load = 0; load < 2; ++load) {
        auto page = load == 0 ? h.fake().page(label) : h.fake().load(label);
        ASSERT_TRUE(page);
        const auto& scripts = page->info().init_scripts;
        ASSERT_GE(scripts.size(), 2u);
        EXPECT_NE(scripts[0].find("__ULVO_SHELL__"), std::string::npos);  // the bridge comes first
        // Exactly one copy: a script lost on reload or added a second time both fail.
        EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "window.__ULVO_DEVICE__ = {};"), 1) << label;
      }
    }
  });
}

}  // namespace
}  // namespace ulvo::app
