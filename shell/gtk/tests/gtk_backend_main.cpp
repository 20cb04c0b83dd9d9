// The application the desktop test drives: the GTK backend with test pages, a few commands, the close
// policy of "main", and the test cases on a thread of their own. The loop's exit code is the cases' result.
//   gtk_backend_test [gtest flags]      run the cases
//   gtk_backend_test --restart-child F  append a line to F, then ask for a restart once (the restarted
//                                       process appends again and quits)
#include <fstream>
#include <thread>

#include <shell/backend.hpp>

#include "desktop_harness.hpp"
#include "test_app.hpp"

namespace shell {
std::span<const EmbeddedAsset> gtk_test_pages();
}

namespace desktop_test {

namespace {
std::optional<shell::AppHandle> the_app;

constexpr shell::AuthorityEntry authority[] = {
    {"plugin:event|listen", shell::Grant::main | shell::Grant::card},
    {"plugin:event|unlisten", shell::Grant::main | shell::Grant::card},
};

shell::Handled commands(shell::AppHandle app, shell::Invoke& call) {
  if (call.name == "echo") {
    call.resolver.resolve(call.args);
  } else if (call.name == "later") {
    app.tasks().spawn([resolver = std::move(call.resolver)]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      resolver.resolve("later");
    });
  } else if (call.name == "refuse") {
    call.resolver.reject("refused on purpose");
  } else {
    return shell::Handled::no;
  }
  return shell::Handled::yes;
}

}  // namespace

shell::AppHandle& app() { return *the_app; }

shell::Image test_icon() {
  shell::Image icon;
  icon.width = icon.height = 32;
  for (std::uint32_t y = 0; y < 32; ++y)
    for (std::uint32_t x = 0; x < 32; ++x)
      icon.rgba.insert(icon.rgba.end(), {std::uint8_t(x * 8), std::uint8_t(y * 8), 128, std::uint8_t(255 - x)});
  return icon;
}

shell::Context test_context() {
  shell::Context context;
  context.package = {"Ulvo", "0.1.144", "Ulvo", "Ulvo desktop test", "desktop"};
  context.identifier = "org.korvanex.ulvo.desktop";
  shell::WindowDesc main;
  main.label = "main";
  main.url = "index.html";
  main.title = "Ulvo";
  main.w = 1100;
  main.h = 720;
  main.min_w = 720;
  main.min_h = 520;
  main.background = {14, 15, 19, 255};
  context.windows.push_back(main);
  context.default_icon = test_icon();
  context.assets = shell::gtk_test_pages();
  context.authority = authority;
  return context;
}

}  // namespace desktop_test

namespace {

int restart_child(const char* file) {
  {
    std::ofstream(file, std::ios::app) << "started\n";
  }
  shell::Builder builder;
  builder.setup([file](shell::AppHandle app) -> shell::Result<void> {
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);) ++lines;
    if (lines == 1) app.request_restart();
    else app.request_exit(0);
    return {};
  });
  auto app = builder.build(desktop_test::test_context());
  if (!app) return 101;
  return app->run();
}

}  // namespace

int main(int argc, char** argv) {
  shell::record_startup(argc, argv);
  if (argc == 3 && std::string(argv[1]) == "--restart-child") shell::finish_process(restart_child(argv[2]));
  ::testing::InitGoogleTest(&argc, argv);

  shell::Builder builder;
  builder.plugin(shell::PluginBuilder("testdevice").js_init_script("window.__ULVO_DEVICE__ = {};"));
  builder.invoke_handler(desktop_test::commands);
  // The application's policy for "main": a close hides it.
  builder.on_window_event([](shell::AppHandle, shell::Window& window, shell::WindowEvent& event) {
    if (event.kind != shell::WindowEvent::CloseRequested || window.label() != "main") return;
    event.prevent_close();
    (void)window.hide();
  });
  builder.setup([](shell::AppHandle app) -> shell::Result<void> {
    std::thread([app] { app.request_exit(RUN_ALL_TESTS()); }).detach();
    return {};
  });
  auto app = builder.build(desktop_test::test_context());
  if (!app) {
    std::fprintf(stderr, "gtk_backend_test: %s\n", app.error().text.c_str());
    return 101;
  }
  desktop_test::the_app = app->handle();
  shell::finish_process(app->run());
}
