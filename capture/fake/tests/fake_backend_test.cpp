// The scripted backend as the core meets it: outcomes in order, held starts, run handles, deliveries into
// a real mixer, channel ends on the log, the listing, and the clock it is driven with.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "capture/fake/fake_backend.hpp"
#include "capture/fake/fake_clock.hpp"
#include "memory_log_sink.hpp"
#include "mixer_view.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"

namespace capture::fake {
namespace {

using capture::testing::MemoryLogSink;
using capture::testing::TempDir;

// Gives each test its own backend, logs and directory. The backend logs to `log` and the mixers to
// `mixer_log`, so a test can check the backend's lines alone.
class FakeBackendTest : public ::testing::Test {
 protected:
  // The counter gives rec1.ogg, rec2.ogg and so on, so several mixers in one test never share a
  // file.
  std::shared_ptr<SharedMixer> new_mixer() {
    return testing::shared_mixer(dir / ("rec" + std::to_string(++files) + ".ogg"), mixer_log);
  }

  TempDir dir;
  int files = 0;
  MemoryLogSink mixer_log;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  FakeBackend backend{log};
};

TEST_F(FakeBackendTest, StartsTakeTheScriptInOrderThenTheDefaults) {
  // The fields are the microphone's name, the output's name, and whether each of them fell back,
  // in that order.
  const DevicesInUse headset{"USB Headset", "HDMI", true, false};
  backend.script_start(StartOutcome::fail(CaptureError{CaptureError::Kind::Device, "device busy"}));
  // The request will ask for both channels; this outcome overrides it for the microphone.
  backend.script_start(StartOutcome::succeed(headset, /*microphone=*/false));

  CaptureRequest both;
  CaptureRequest system_only;
  system_only.microphone = false;
  system_only.mic_uid = "usb-1";

  const auto failed = backend.start_run(new_mixer(), both);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, CaptureError::Kind::Device);
  EXPECT_EQ(failed.error().message, "device busy");

  const auto overridden = backend.start_run(new_mixer(), both);
  ASSERT_TRUE(overridden);
  EXPECT_EQ(overridden->devices.mic, "USB Headset");
  EXPECT_TRUE(overridden->devices.mic_fell_back);
  EXPECT_FALSE(overridden->microphone) << "the outcome says the microphone did not come up";
  EXPECT_TRUE(overridden->system);

  // The script is used up by now, so the request alone decides which channels come up and the
  // devices get their default names.
  const auto defaults = backend.start_run(new_mixer(), system_only);
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->devices.mic, "Fake Microphone");
  EXPECT_EQ(defaults->devices.output, "Fake Output");
  EXPECT_FALSE(defaults->devices.mic_fell_back || defaults->devices.output_fell_back);
  EXPECT_FALSE(defaults->microphone);
  EXPECT_TRUE(defaults->system);

  // Requests are recorded even for a start that fails, so there are three of them against two
  // runs. The uid is kept although that request had the microphone switched off.
  const auto requests = backend.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].mic_uid, std::optional<std::string>("usb-1"));
  const auto runs = backend.runs();
  ASSERT_EQ(runs.size(), 2u) << "a failed start leaves no run";
  EXPECT_EQ(runs.back(), backend.last_run());
  EXPECT_FALSE(runs[0]->microphone());
  EXPECT_EQ(runs[1]->request().mic_uid, std::optional<std::string>("usb-1"));
}

// However the core lets go of a handle, the run is stopped, drops its mixer share and delivers nothing.
TEST_F(FakeBackendTest, HandleEndsCountStopsAndStopTheRun) {
  // Dropping the handle counts as a stop only when none came before it: 0 explicit stops count 1,
  // 1 counts 1 and 2 count 2.
  struct Case {
    int stop_calls_before_drop;
    std::uint32_t counted;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}}) {
    SCOPED_TRACE(c.stop_calls_before_drop);
    auto mixer = new_mixer();
    auto started = backend.start_run(mixer, CaptureRequest{});
    ASSERT_TRUE(started);
    // The backend shares the run's record, so it can still be examined after the handle is gone.
    auto run = backend.last_run();
    EXPECT_EQ(backend.current_run(), run);
    // One share is this test's own `mixer`, the other the run's; the count falls back to 1 below
    // once the run has let go.
    EXPECT_EQ(mixer.use_count(), 2) << "the run keeps a share while it runs";
    for (int i = 0; i < c.stop_calls_before_drop; ++i) started->run->stop();
    EXPECT_EQ(run->stopped(), c.stop_calls_before_drop > 0);
    EXPECT_FALSE(run->handle_destroyed());
    started->run.reset();
    EXPECT_TRUE(run->stopped());
    EXPECT_TRUE(run->handle_destroyed());
    EXPECT_EQ(run->stop_calls(), c.counted);
    EXPECT_EQ(mixer.use_count(), 1);
    EXPECT_EQ(backend.current_run(), nullptr);
    // The chunk is well formed, so the refusals below come from the stopped run and not from its
    // content. The mixer's count of 0 chunks confirms that nothing got through.
    const auto chunk = capture::testing::sine(440, 0.5, 480);
    EXPECT_FALSE(run->deliver(Source::Mic, 0.0, chunk));
    EXPECT_FALSE(run->end(Source::Mic, "late"));
    EXPECT_EQ(testing::time_line(*mixer).mic.chunks, 0u);
  }
  // Neither an ordinary stop nor a late end() writes a line; only a channel that ends while its
  // run is live does.
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(FakeBackendTest, DeliveriesReachTheMixerUntilTheChannelEnds) {
  auto mixer = new_mixer();
  CaptureRequest mic_only;
  mic_only.system = false;
  auto started = backend.start_run(mixer, mic_only);
  ASSERT_TRUE(started);
  auto run = backend.last_run();
  // 480 samples are 10 ms at 48 kHz, so the chunk at 0.01 s follows the one at 0.0 s without a gap
  // and the track ends at 2 * 480 = 960.
  const auto chunk = capture::testing::sine(440, 0.5, 480);

  EXPECT_FALSE(run->deliver(Source::System, 0.0, chunk)) << "the system sound was not asked for";
  EXPECT_FALSE(run->end(Source::System, "never started"));
  EXPECT_TRUE(run->deliver(Source::Mic, 0.0, chunk));
  EXPECT_TRUE(run->deliver(Source::Mic, 0.01, chunk));
  EXPECT_EQ(testing::time_line(*mixer).mic.end, 960u);
  EXPECT_EQ(run->packets(Source::Mic), 2u);
  EXPECT_EQ(run->samples(Source::Mic), 960u);
  EXPECT_EQ(run->first_time(Source::Mic), 0.0);
  EXPECT_EQ(run->last_time(Source::Mic), 0.01);

  EXPECT_TRUE(run->end(Source::Mic, "the device was unplugged"));
  // The refused second end must not log either: the comparison below expects exactly one line.
  EXPECT_FALSE(run->end(Source::Mic, "again")) << "a thread ends once";
  EXPECT_FALSE(run->deliver(Source::Mic, 0.02, chunk));
  EXPECT_TRUE(run->ended(Source::Mic));
  EXPECT_FALSE(run->delivers(Source::Mic));
  EXPECT_FALSE(run->stopped()) << "an ended channel does not stop the run";
  EXPECT_EQ(testing::time_line(*mixer).mic.chunks, 2u);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"microphone capture ended: the device was unplugged"});

  // `second` must stay alive until the end() below. Dropping the handle would stop the run, and
  // end() would then return false and log nothing. The new run's channels are live although the
  // first run's microphone has ended.
  auto second = backend.start_run(new_mixer(), CaptureRequest{});
  ASSERT_TRUE(second);
  EXPECT_TRUE(backend.last_run()->end(Source::System, "stream lost"));
  EXPECT_EQ(log->lines().back(), "system capture ended: stream lost");
}

// A held start blocks on its caller's thread until released, then does what it was scripted to do.
TEST_F(FakeBackendTest, HeldStartBlocksUntilReleased) {
  // Each entry is the outcome that takes effect after the release, one success and one failure, so
  // both ways out of a hold are covered.
  const StartOutcome thens[] = {StartOutcome::succeed({"Held Mic", "Held Output", false, true}),
                                StartOutcome::fail(CaptureError{CaptureError::Kind::Device, "gone while held"})};
  for (const StartOutcome& then : thens) {
    SCOPED_TRACE(then.error ? "fails" : "succeeds");
    // The backend lives through both rounds, so the runs are compared with the count before this
    // round and not with a fixed number.
    const auto runs_before = backend.runs().size();
    backend.script_start(StartOutcome::hold(then));
    std::atomic<bool> returned{false};
    std::optional<std::expected<StartedRun, CaptureError>> result;
    // The start needs a thread of its own, because it blocks until this thread calls
    // release_held().
    std::thread starter([&] {
      result = backend.start_run(new_mixer(), CaptureRequest{});
      returned = true;
    });
    // Only once the start is known to be held do the checks below mean something; before that,
    // `returned` could be false just because the thread had not got there yet.
    ASSERT_TRUE(backend.wait_until_held(std::chrono::seconds(10)));
    EXPECT_FALSE(returned);
    EXPECT_EQ(backend.held_now(), 1u);
    EXPECT_EQ(backend.runs().size(), runs_before);
    // The release has to come before the join, which would otherwise wait for a start that never
    // returns. After the join, `result` can be read without a lock.
    backend.release_held();
    starter.join();
    EXPECT_EQ(backend.held_now(), 0u);
    // Two layers: this checks that the thread stored a result at all, and `*result` below is the
    // expected that tells success from failure.
    ASSERT_TRUE(result);
    if (then.error) {
      ASSERT_FALSE(*result);
      EXPECT_EQ(result->error().message, "gone while held");
      EXPECT_EQ(backend.runs().size(), runs_before);
    } else {
      ASSERT_TRUE(*result);
      EXPECT_EQ((*result)->devices.output, "Held Output");
      EXPECT_TRUE((*result)->devices.output_fell_back);
      EXPECT_EQ(backend.runs().size(), runs_before + 1);
    }
  }
  // Nothing is held any more, so the wait runs out and returns false.
  EXPECT_FALSE(backend.wait_until_held(std::chrono::milliseconds(1)));
  EXPECT_TRUE(log->lines().empty());
}

// The release is remembered for a hold that has not begun yet. The start runs on the test's own
// thread, so it would block for good if the early release were lost.
TEST_F(FakeBackendTest, ReleaseBeforeTheHoldLetsTheStartThrough) {
  backend.script_start(StartOutcome::hold());
  backend.release_held();
  EXPECT_TRUE(backend.start_run(new_mixer(), CaptureRequest{}));
  EXPECT_EQ(backend.held_now(), 0u);
}

TEST_F(FakeBackendTest, ListingIsScriptedAndCounted) {
  // Before anything is scripted, the listing is an empty success and not an error.
  const auto first = backend.list_app_audio();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  backend.set_app_audio(std::vector<AppAudio>{{4242, "zoom", true}, {77, "", false}});
  const auto listed = backend.list_app_audio();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].image_name, "zoom");
  EXPECT_TRUE((*listed)[0].active);
  // Replaces the list set before. The call that fails is counted as well, which makes three.
  backend.set_app_audio(std::unexpected(CaptureError{CaptureError::Kind::Device, "no sound server"}));
  const auto failed = backend.list_app_audio();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "no sound server");
  EXPECT_EQ(backend.list_calls(), 3u);
}

TEST(FakeClock, SteadyAndWallTimesFollowTheFakeTime) {
  FakeClock clock;
  // A default time_point is the clock's epoch, so the fake time has to begin more than an hour
  // after it.
  EXPECT_GT(clock.now().time_since_epoch(), std::chrono::hours(1)) << "a default instant must read as long ago";
  // set() takes seconds from the clock's origin, while advance() adds to the current time. The
  // steps build on each other: 1.5 s reads 1500 ms, 250 ms more reads 1750, and setting 0.0004 s
  // goes back to 0, since 0.4 ms does not make a whole millisecond.
  struct Step {
    double set_to;                       // negative: leave
    std::chrono::milliseconds advance;
    std::chrono::milliseconds expected;
  };
  for (const Step s : {Step{-1, std::chrono::milliseconds(0), std::chrono::milliseconds(0)},
                       Step{1.5, std::chrono::milliseconds(0), std::chrono::milliseconds(1500)},
                       Step{-1, std::chrono::milliseconds(250), std::chrono::milliseconds(1750)},
                       Step{0.0004, std::chrono::milliseconds(0), std::chrono::milliseconds(0)}}) {
    if (s.set_to >= 0) clock.set(s.set_to);
    clock.advance(s.advance);
    SCOPED_TRACE(s.expected.count());
    EXPECT_EQ(clock.now_ms(), FakeClock::default_base_ms + static_cast<std::uint64_t>(s.expected.count()));
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - FakeClock::origin), s.expected);
  }
  // With a base of 1000 ms, -2 s would be -1000 ms, which the unsigned result cannot hold and
  // which is clamped to 0; -0.5 s gives 500.
  FakeClock early(1000);
  early.set(-2.0);
  EXPECT_EQ(early.now_ms(), 0u) << "before 1970 reads 0";
  early.set(-0.5);
  EXPECT_EQ(early.now_ms(), 500u);
}

}  // namespace
}  // namespace capture::fake
