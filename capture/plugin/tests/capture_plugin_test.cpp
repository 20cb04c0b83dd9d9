// The capture plug-in seam: its setup's empty state, is_recording, and the tray's stop on the fake clock.
#include <gtest/gtest.h>

#include <shell/fake/fake_backend.hpp>

#include "capture/plugin/capture_plugin.hpp"

namespace capture {
namespace {

using namespace std::chrono_literals;

// Runs body inside the loop of an app holding only the capture plug-in.
void with_app(const std::function<void(shell::AppHandle, shell::fake::FakeBackend&)>& body) {
  shell::Builder builder;
  builder.plugin(capture_plugin_init());
  auto backend = std::make_unique<shell::fake::FakeBackend>();
  auto* fake = backend.get();
  auto app = builder.build(shell::Context{}, std::move(backend));
  ASSERT_TRUE(app) << app.error().text;
  shell::fake::run_with(*app, *fake, [&](shell::AppHandle handle) { body(handle, *fake); });
}

Recording& open_recording(shell::AppHandle app) {
  auto& state = app.state<CaptureState>();
  std::lock_guard lock(state.lock);
  return state.recording.emplace();
}

TEST(CapturePlugin, SetupManagesAnEmptyState) {
  with_app([](shell::AppHandle app, shell::fake::FakeBackend&) {
    ASSERT_NE(app.try_state<CaptureState>(), nullptr);
    EXPECT_FALSE(app.state<CaptureState>().recording);
    EXPECT_FALSE(is_recording(app));
    request_tray_stop(app);  // nothing to stop
    EXPECT_FALSE(app.state<CaptureState>().recording);
  });
}

TEST(CapturePlugin, TrayStopClosesTheRunningIntervalAndMarksTheStop) {
  with_app([](shell::AppHandle app, shell::fake::FakeBackend& fake) {
    Recording& rec = open_recording(app);
    rec.running_since = app.clock().now();
    rec.active_secs = 2.0;
    fake.clock_ref().advance(1500ms);
    request_tray_stop(app);
    EXPECT_TRUE(rec.pending_stop);
    EXPECT_FALSE(rec.running_since);
    EXPECT_DOUBLE_EQ(rec.active_secs, 3.5);
    EXPECT_TRUE(is_recording(app));  // still open until the page's stop takes it out

    fake.clock_ref().advance(10s);
    request_tray_stop(app);  // a second stop changes nothing
    EXPECT_DOUBLE_EQ(rec.active_secs, 3.5);
  });
}

TEST(CapturePlugin, TrayStopWhilePausedKeepsTheActiveTime) {
  with_app([](shell::AppHandle app, shell::fake::FakeBackend& fake) {
    Recording& rec = open_recording(app);
    rec.paused_since = app.clock().now();
    rec.active_secs = 4.0;
    fake.clock_ref().advance(5s);
    request_tray_stop(app);
    EXPECT_TRUE(rec.pending_stop);
    EXPECT_FALSE(rec.paused_since);
    EXPECT_DOUBLE_EQ(rec.active_secs, 4.0);
  });
}

}  // namespace
}  // namespace capture
