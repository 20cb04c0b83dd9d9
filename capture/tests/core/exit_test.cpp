// The end of the program: shutdown() stops and joins the watchdog before anything it uses goes, and a
// recording still open is finished, so a log-out's signal keeps the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "capture/fake/fake_feed.hpp"
#include "core_rig.hpp"
#include "ogg_pages.hpp"
#include "opus_decode.hpp"

namespace capture {
namespace {

using namespace capture::testing;

// "ulvo-capture-watchdog" as the kernel keeps it.
constexpr const char* watchdog_kernel_name = "ulvo-capture-wa";

bool watchdog_thread_alive() {
  const auto names = thread_names();
  return std::find(names.begin(), names.end(), watchdog_kernel_name) != names.end();
}

// The new thread names itself once it runs; a bounded wait for that.
bool watchdog_thread_named_within(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!watchdog_thread_alive()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct ExitCase {
  const char* name;
  bool recording_open;
};

class Exit : public ::testing::TestWithParam<ExitCase> {};

TEST_P(Exit, ShutdownJoinsTheWatchdogAndFinishesTheOpenRecording) {
  ASSERT_EQ(threads_left_named({watchdog_kernel_name}), 0) << "a watchdog of another test is still running";
  CoreRig rig({.real_threads = true});
  fake::FakeFeed feed(*rig.clock, *rig.backend);
  feed.add(Source::Mic, fake::tone(0, 10, 440)).add(Source::System, fake::tone(0, 10, 1000));
  const auto started = rig.start();
  feed.advance_to(2.5);
  if (!GetParam().recording_open) {
    ASSERT_TRUE(rig.core->stop_capture());
  }

  ASSERT_TRUE(rig.core->start_watchdog());
  ASSERT_TRUE(watchdog_thread_named_within(std::chrono::seconds(5)));
  const auto run = rig.backend->last_run();

  rig.core->shutdown();
  EXPECT_EQ(threads_left_named({watchdog_kernel_name}), 0);
  EXPECT_FALSE(rig.core->is_recording());
  EXPECT_TRUE(run->stopped());
  rig.core->shutdown();  // a second call finds nothing left to do
  // No watchdog starts after the shutdown: nothing would join it, and the core's end would abort.
  EXPECT_FALSE(rig.core->start_watchdog());
  EXPECT_FALSE(watchdog_thread_alive());

  const std::vector<std::string> expected_log =
      GetParam().recording_open
          ? std::vector<std::string>{"the recording was finished at exit: " + started.path.string()}
          : std::vector<std::string>{};
  EXPECT_EQ(rig.log->lines(), expected_log);

  // Every frame delivered is in the file, and its last page ends the stream.
  const auto bytes = read_bytes(started.path);
  const Decoded decoded = decode_opus(bytes);
  ASSERT_TRUE(decoded.opened()) << decoded.open_error;
  EXPECT_EQ(decoded.read_error, 0);
  EXPECT_EQ(decoded.frames(), feed.delivered(Source::Mic) * fake::FakeFeed::chunk_samples);
  EXPECT_EQ(static_cast<std::uint64_t>(decoded.pcm_total), feed.delivered(Source::Mic) * fake::FakeFeed::chunk_samples);
  std::size_t complete = 0;
  const auto pages = walk_ogg_pages(bytes, &complete);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(complete, bytes.size());
  EXPECT_TRUE(pages.back().eos());
  EXPECT_TRUE(std::all_of(pages.begin(), pages.end(), [](const OggPage& p) { return p.crc_ok; }));
  EXPECT_EQ(std::count_if(pages.begin(), pages.end(), [](const OggPage& p) { return p.eos(); }), 1);
}

INSTANTIATE_TEST_SUITE_P(Table, Exit,
                         ::testing::Values(ExitCase{"RecordingOpen", true}, ExitCase{"RecordingStoppedBefore", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace capture
