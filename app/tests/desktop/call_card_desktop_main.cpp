// The product's own application on the GTK backend (its builder, context and embedded pages), with the test
// cases on a thread of their own. One setup hook is appended to the product's: it starts the cases once the
// product's own setup has run, and the loop's exit code is their result.
#include <cstdio>
#include <optional>
#include <thread>

#include <shell/app.hpp>
#include <upload/http_client.hpp>

#include "app/context.hpp"
#include "app/start.hpp"
#include "desktop_harness.hpp"

namespace desktop_test {
namespace {
std::optional<shell::AppHandle> the_app;
}  // namespace

shell::AppHandle& app() { return *the_app; }

}  // namespace desktop_test

int main(int argc, char** argv) {
  shell::record_startup(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  ulvo::upload::init_http();  // before any thread, as the product does: libcurl's global set-up is not thread-safe

  shell::Builder builder = ulvo::app::make_builder();
  builder.setup([](shell::AppHandle app) -> shell::Result<void> {
    std::thread([app] { app.request_exit(RUN_ALL_TESTS()); }).detach();
    return {};
  });
  auto context = ulvo::app::build_context();
  if (!context) {
    std::fprintf(stderr, "call_card_desktop_test: %s\n", context.error().text.c_str());
    return 101;
  }
  auto app = builder.build(std::move(*context));
  if (!app) {
    std::fprintf(stderr, "call_card_desktop_test: %s\n", app.error().text.c_str());
    return 101;
  }
  desktop_test::the_app = app->handle();
  shell::finish_process(app->run());
}
