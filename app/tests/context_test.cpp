// The generated Context, the window icon, the context thread, and the start-up order.
#include <pthread.h>

#include <fstream>
#include <iterator>

#include <shell/plugins/updater.hpp>
#include <capture/plugin/capture_plugin.hpp>

#include "app/app_commands.hpp"
#include "app/context_thread.hpp"
#include "app/early.hpp"
#include "app/guard.hpp"
#include "harness.hpp"

namespace ulvo::app {
namespace {

// Follows start-up from the assembled Context to the exit code of run(). build_context is checked
// directly and then through context_on_thread, which runs a maker on its own thread and turns a
// refused thread, an error result or an exception into a failure kind and text. The builder tests
// record the order of set-up in a trace, and the run() tests force one failure at a time through
// StartOptions::fail. read_bytes yields an empty string for a file it cannot open, so a missing
// file shows up as a mismatch.
std::string read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Context, IdentityWindowAndSettings) {
  auto context = build_context();
  ASSERT_TRUE(context) << context.error().text;
  EXPECT_EQ(context->package.name, "Ulvo");
  EXPECT_EQ(context->package.version, "0.1.144");
  EXPECT_EQ(context->package.authors, "Ulvo");
  EXPECT_EQ(context->package.description, "Ulvo \xe2\x80\x94 meeting notes on a laptop");
  // Bytes, not characters: the dash takes three in UTF-8, so 5 before it, 3 for it and 26 after it
  // make 34.
  EXPECT_EQ(context->package.description.size(), 34u);
  EXPECT_EQ(context->package.package_name, "desktop");
  EXPECT_EQ(context->identifier, "org.korvanex.ulvo.desktop");

  // Fatal on purpose, since windows[0] is read next.
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& main = context->windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.url, "index.html");
  EXPECT_EQ(main.title, "Ulvo");
  EXPECT_EQ(main.w, 1100);
  EXPECT_EQ(main.h, 720);
  EXPECT_EQ(main.min_w, 720);
  EXPECT_EQ(main.min_h, 520);
  // The icon test expects the same colour as its darkest opaque pixel, so a new background needs
  // new artwork too.
  EXPECT_EQ(main.background, (shell::Rgba{14, 15, 19, 255}));
  EXPECT_FALSE(main.pos);
  EXPECT_TRUE(main.decorations && main.resizable && main.visible && main.focused);
  EXPECT_FALSE(main.transparent || main.always_on_top || main.skip_taskbar);

  // This build configures no update host: the updater gets its two keys, empty.
  EXPECT_EQ(context->plugin_config, (shell::Json{{"updater", {{"endpoints", shell::Json::array()}, {"pubkey", ""}}}}));
  EXPECT_EQ(context->authority.size(), 108u);
  EXPECT_FALSE(context->assets.empty());
}

TEST(Context, UpdaterSettingsFromTheBuild) {
  std::string key(152, 'A');
  // The base already ends in a slash and the joined address does not double it. The names in
  // double braces stay in the setting as literal text, and the key passes through unchanged.
  EXPECT_EQ(updater_settings("https://updates.example.org/", key),
            (shell::Json{{"endpoints", {"https://updates.example.org/updates/{{target}}/{{arch}}/{{current_version}}"}},
                         {"pubkey", key}}));
  EXPECT_EQ(updater_settings("", ""), (shell::Json{{"endpoints", shell::Json::array()}, {"pubkey", ""}}));
}

TEST(Context, TheIconIsOurCommittedArtwork) {
  auto icon = window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 x 32 pixels of four bytes each. The loop below reads four bytes per step, so a wrong size
  // must stop the test here.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(std::string(icon.rgba.begin(), icon.rgba.end()), read_bytes(ULVO_APP_SOURCE_DIR "/icon/ulvo-32.rgba"));
  // The darkest opaque pixel is the window background, and no opaque pixel is darker in any channel.
  int darkest = 1 << 30;
  shell::Rgba darkest_pixel;
  int transparent = 0;
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    shell::Rgba p{icon.rgba[i], icon.rgba[i + 1], icon.rgba[i + 2], icon.rgba[i + 3]};
    if (p.a == 0) ++transparent;
    // Half-transparent edge pixels are left out of the colour checks.
    if (p.a != 255) continue;
    // With these floors the sum cannot go below 14 + 15 + 19 = 48, and a pixel that reaches 48
    // must be exactly the background colour.
    EXPECT_TRUE(p.r >= 14 && p.g >= 15 && p.b >= 19);
    if (p.r + p.g + p.b < darkest) {
      darkest = p.r + p.g + p.b;
      darkest_pixel = p;
    }
  }
  EXPECT_EQ(darkest_pixel, (shell::Rgba{14, 15, 19, 255}));
  EXPECT_GT(transparent, 0);  // the tile's rounded corners
  // The PNG beside it is there for review.
  EXPECT_EQ(read_bytes(ULVO_APP_SOURCE_DIR "/icon/ulvo-32.png").substr(1, 3), "PNG");
}

TEST(ContextThread, RunsNamedWithAnEightMebibyteStack) {
  // Both are written on the other thread and read here without a lock, which holds only because
  // context_on_thread returns after the maker has finished.
  std::string name;
  std::size_t stack = 0;
  auto made = context_on_thread([&]() -> shell::Result<shell::Context> {
    char buffer[32] = {};
    pthread_getname_np(pthread_self(), buffer, sizeof buffer);
    name = buffer;
    pthread_attr_t attr;
    // Asks for the attributes of the running thread, so the size is what it really got and not
    // what was requested. The filled attr has to be destroyed afterwards.
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    return build_context();
  });
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_EQ(made->identifier, "org.korvanex.ulvo.desktop");
  EXPECT_EQ(name, "ulvo-context");
  EXPECT_GE(stack, context_stack_bytes);
  // Leaves less than 1 MiB for what the thread library may add to the requested size.
  EXPECT_LT(stack, context_stack_bytes + (1u << 20));
}

TEST(ContextThread, Failures) {
  // The flag brings about the refusal without exhausting the system's threads; the maker's result
  // plays no part.
  auto refused = context_on_thread(build_context, /*refuse_thread=*/true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ContextFailure::thread);
  EXPECT_EQ(refused.error().text, "unable to create thread with 8MiB stack: Resource temporarily unavailable");

  auto failed = context_on_thread([]() -> shell::Result<shell::Context> { return shell::fail("bad table"); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ContextFailure::build);
  EXPECT_EQ(failed.error().text, "bad table");

  // An exception leaving a thread's function would end the process, so it has to be caught on that
  // thread and handed back. It counts as a build failure, like an error result.
  auto threw = context_on_thread([]() -> shell::Result<shell::Context> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(threw);
  EXPECT_EQ(threw.error().kind, ContextFailure::build);
  EXPECT_EQ(threw.error().text, "boom");
}

TEST(StartUp, MakeBuilderRegistersTheFivePlugInsInOrder) {
  EXPECT_EQ(make_builder().plugin_names(),
            (std::vector<std::string>{"opener", "ulvodevice", "updater", "capture", "dialog"}));
}

TEST(StartUp, PlugInsAreSetUpInOrderBeforeTheLoopAndMainExistsBeforeTheSetupHook) {
  // Declared before the harness because the closures keep a reference to it and are still called
  // inside h.run.
  std::vector<std::string> trace;
  shell::Builder builder = make_builder();
  for (const char* name : {"trace-a", "trace-b"}) {
    shell::PluginBuilder plugin(name);
    plugin.setup([&trace, name](shell::AppHandle app) -> shell::Result<void> {
      // The plug-ins registered before these have been set up already.
      EXPECT_NE(app.try_state<capture::CaptureState>(), nullptr);
      EXPECT_NE(app.try_state<shell::UpdaterSettings>(), nullptr);
      EXPECT_FALSE(app.window("main"));
      trace.push_back(std::string("setup ") + name);
      return {};
    });
    // Registered after the five of make_builder, so these are set up last and can look for the
    // state of the earlier ones.
    builder.plugin(std::move(plugin));
  }
  builder.setup([&trace](shell::AppHandle app) -> shell::Result<void> {
    trace.push_back(app.window("main") ? "hook with main" : "hook without main");
    return {};
  });
  testing::AppHarness h(std::move(builder));
  // Constructing the harness has set up the plug-ins but not yet called the hook, which shows up
  // in the trace only after h.run.
  EXPECT_EQ(trace, (std::vector<std::string>{"setup trace-a", "setup trace-b"}));
  h.run([&](shell::AppHandle app) {
    EXPECT_NE(app.try_state<Early>(), nullptr);
    EXPECT_NE(app.try_state<Handover>(), nullptr);
    EXPECT_NE(app.try_state<AppCommands>(), nullptr);
    EXPECT_EQ(app.default_window_icon()->rgba.size(), 4096u);
  });
  EXPECT_EQ(trace, (std::vector<std::string>{"setup trace-a", "setup trace-b", "hook with main"}));
  // No other backend call was logged before the main window was built.
  EXPECT_EQ(h.fake().log.front(), "build main");
}

// run() on the fake backend (the backend these tests link): each start-up seam and its text.
TEST(StartUp, RunEndsWith101AndOneLineForEachSeam) {
  struct Case {
    StartSeam seam;
    const char* line;
  };
  const Case cases[] = {
      {StartSeam::context_thread, "unable to create thread with 8MiB stack: Resource temporarily unavailable\n"},
      {StartSeam::main_window, "Failed to setup app: the window main could not be created (--fail=main-window)\n"},
      {StartSeam::setup, "Failed to setup app: the app setup failed (--fail=setup)\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    StartOptions options;
    options.fail = c.seam;
    // For these seams run() returns its code instead of ending the process, so one test can go
    // through them in a loop.
    int code = run(options);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 101);
    EXPECT_EQ(err, c.line);
  }
}

TEST(StartUpDeathTest, AFailingContextEndsTheProcessAfterOneLine) {
  // This style starts the test binary afresh for the child instead of relying on a bare fork,
  // which matters in a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  StartOptions options;
  options.fail = StartSeam::context;
  // Here the process itself exits, so nothing after run() would execute and a child has to take
  // the exit. The pattern is a regular expression, hence the escaped parentheses, and its anchors
  // rule out further output.
  EXPECT_EXIT(run(options), ::testing::ExitedWithCode(101),
              "^ulvo: the generated context failed while being created: the configuration could not be assembled "
              "\\(--fail=context\\)\n$");
}

TEST(StartUp, RunWithoutSeamsRunsTheLoopAndAnswersItsCode) {
  // With default options no seam fails, and the 0 is the loop's own exit code.
  EXPECT_EQ(run(), 0);
}

}  // namespace
}  // namespace ulvo::app
