// The paced backend on real threads into a real mixer and file: the tones land on their channels at real
// time pace with continuous device times, the threads carry their names and are gone after the stop, and
// the settings' failures and stalls behave as a device's would.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <thread>

#include "capture/fake/paced_backend.hpp"
#include "goertzel.hpp"
#include "memory_log_sink.hpp"
#include "mixer_view.hpp"
#include "opus_decode.hpp"
#include "temp_dir.hpp"
#include "threads.hpp"

namespace capture::fake {
namespace {

using namespace std::chrono_literals;
using capture::testing::MemoryLogSink;
using capture::testing::TempDir;
using testing::threads_left_named;
using testing::threads_named;
using testing::time_line;

// For ratios of power, where 100 times is 20 dB. Amplitudes such as an RMS take 20 * log10
// instead.
double db(double ratio) { return 10 * std::log10(ratio); }

// The order of the members matters: the initializer of `mixer` uses `dir` and `mixer_log`, so both
// must be declared before it. `log` receives the backend's lines and `mixer_log` the mixer's,
// which lets a test check one without the other.
class PacedBackendTest : public ::testing::Test {
 protected:
  // Threads are started through `spawner`, which records the names asked for and can refuse one of
  // them.
  BackendServices services() { return BackendServices{nullptr, log, spawner.spawn()}; }

  // Bounded: the paced threads deliver in real time, so a loaded machine only makes this slower.
  bool wait_for(const std::function<bool(const testing::TimeLine&)>& done) {
    // On a timeout the result is false, so a test fails at its ASSERT instead of hanging. Each
    // look takes the mixer's lock briefly, and `done` then works on a copy without holding it.
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (std::chrono::steady_clock::now() < give_up) {
      if (done(time_line(*mixer))) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  TempDir dir;
  MemoryLogSink mixer_log;
  std::shared_ptr<SharedMixer> mixer = testing::shared_mixer(dir / "rec.ogg", mixer_log);
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  testing::NamingSpawn spawner;
};

TEST_F(PacedBackendTest, OneSecondOfTonesOnTheirChannelsAtRealTimePace) {
  PacedFakeBackend backend(services(), PacedConfig{});
  // Taken before the start, so `waited` can only come out longer than the time the threads have
  // been delivering.
  const auto began = std::chrono::steady_clock::now();
  auto started = backend.start_run(mixer, CaptureRequest{});
  ASSERT_TRUE(started) << started.error().text();
  EXPECT_EQ(started->devices.mic, "Fake Microphone");
  EXPECT_EQ(started->devices.output, "Fake Output");
  EXPECT_TRUE(started->microphone && started->system);
  // The names are recorded in the order of spawning, system before microphone.
  EXPECT_EQ(spawner.names_asked(), (std::vector<std::string>{"ulvo-system", "ulvo-mic"}));
  EXPECT_EQ(threads_named("ulvo-system"), 1);
  EXPECT_EQ(threads_named("ulvo-mic"), 1);

  // 48000 samples are one second at 48 kHz; both tracks must reach it, as the decoding below
  // relies on that second.
  ASSERT_TRUE(wait_for([](const testing::TimeLine& l) { return l.mic.end >= 48000 && l.system.end >= 48000; }));
  // The time is read before the time line, so a chunk may still land between the two; the 0.011 s
  // in the check leaves room for one of 10 ms.
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const auto at_second = time_line(*mixer);
  // A chunk is delivered once its 10 ms have passed, never sooner.
  EXPECT_LE(static_cast<double>(std::max(at_second.mic.end, at_second.system.end)) / 48000, waited + 0.011);

  started->run->stop();
  EXPECT_EQ(threads_left_named({"ulvo-system"}), 0);
  EXPECT_EQ(threads_left_named({"ulvo-mic"}), 0);
  const auto line = time_line(*mixer);
  EXPECT_EQ(line.time_base, 0.0);
  EXPECT_EQ(line.mic.lost, 0u) << "device times follow the frames without a gap";
  EXPECT_EQ(line.system.lost, 0u);
  // Together with the zero loss above, this shows that the 480-sample chunks lie end to end, with
  // no gap and no overlap.
  EXPECT_EQ(line.mic.end, line.mic.chunks * 480);
  EXPECT_EQ(line.system.end, line.system.chunks * 480);
  // The one share left is the fixture's own.
  EXPECT_EQ(mixer.use_count(), 1) << "the joined threads let go of the mixer";
  started->run.reset();  // a destructor after the stop joins nothing more

  // with_lock wraps the lambda's result, so value_or(false) makes a broken mixer fail here just
  // like a recording that did not finish.
  ASSERT_TRUE(mixer->with_lock([](Mixer& m) { return finish_recording(m).has_value(); }).value_or(false));
  const auto decoded = capture::testing::decode_opus_file(dir / "rec.ogg");
  ASSERT_TRUE(decoded.opened());
  ASSERT_EQ(decoded.channels, 2);
  const double secs = static_cast<double>(decoded.frames()) / 48000;
  EXPECT_GE(secs, 1.0);
  EXPECT_LT(secs, 20.0);
  // 4800 + 38400 = 43200, so the window keeps 0.1 s away from both edges of the second that is
  // sure to be there.
  const std::size_t first = 4800, count = 38400;  // 0.1 s … 0.9 s
  // The decoded samples are interleaved, left then right: channel 0 starts at index 9600 and
  // channel 1 at 9601, and the stride of 2 stays on that channel.
  const auto power = [&](std::size_t channel, double hz) {
    return capture::testing::goertzel_power(decoded.pcm, 2 * first + channel, 2, count, hz);
  };
  EXPECT_GT(db(power(0, 440) / power(0, 1000)), 20.0) << "the microphone is on the left";
  EXPECT_GT(db(power(1, 1000) / power(1, 440)), 20.0) << "the system sound is on the right";
  const double rms = capture::testing::strided_rms(decoded.pcm, 2 * first, 2, count);
  // A sine's RMS is its peak divided by the square root of 2, so the multiplication brings back
  // the peak, about 0.251 for -12 dBFS.
  EXPECT_NEAR(20 * std::log10(rms * std::numbers::sqrt2), -12.0, 1.5);
  // A stop that was asked for is not reported as the end of a capture.
  EXPECT_TRUE(log->lines().empty());
}

TEST_F(PacedBackendTest, ThreadsStartOnlyForTheChannelsAskedFor) {
  // `threads` lists the names in the order they are asked for, so the comparison below checks the
  // order as well as the set.
  struct Case {
    bool microphone, system;
    std::vector<std::string> threads;
  };
  const Case cases[] = {{true, true, {"ulvo-system", "ulvo-mic"}}, {true, false, {"ulvo-mic"}}, {false, true, {"ulvo-system"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "microphone " << c.microphone << ", system " << c.system);
    // The spawner outlives each case, so without this the names from the case before would still
    // be in the list.
    spawner.asked.clear();
    PacedFakeBackend backend(services(), PacedConfig{});
    CaptureRequest request;
    request.microphone = c.microphone;
    request.system = c.system;
    auto started = backend.start_run(mixer, request);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->microphone, c.microphone);
    EXPECT_EQ(started->system, c.system);
    EXPECT_EQ(spawner.names_asked(), c.threads);
    EXPECT_EQ(threads_named("ulvo-mic") + threads_named("ulvo-system"), static_cast<long>(c.threads.size()));
    // No stop() comes first: dropping the handle alone has to stop and join the threads.
    started->run.reset();
    EXPECT_EQ(threads_left_named({"ulvo-mic", "ulvo-system"}), 0);
  }
}

// The microphone cannot be started: the system thread already running is stopped and joined first.
TEST_F(PacedBackendTest, AThreadThatCannotStartFailsTheStartAndLeavesNoThread) {
  // The system thread is asked for first, so it is already running when the microphone's is
  // refused. That is the path where a start has something to undo.
  spawner.refuse = "ulvo-mic";
  PacedFakeBackend backend(services(), PacedConfig{});
  const auto started = backend.start_run(mixer, CaptureRequest{});
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().kind, CaptureError::Kind::Device);
  // This is the system's text for EAGAIN, the error Linux gives when a thread cannot be created.
  EXPECT_EQ(started.error().message, "Resource temporarily unavailable");
  EXPECT_EQ(spawner.names_asked(), (std::vector<std::string>{"ulvo-system", "ulvo-mic"}));
  EXPECT_EQ(threads_left_named({"ulvo-system"}), 0);
  // The failed start must not keep a share of the mixer, neither in the backend nor in the thread
  // it joined.
  EXPECT_EQ(mixer.use_count(), 1);
}

// A microphone that will not open ends its thread with the log line at once; a system sound that stalls
// after 0.2 s delivers exactly its first 20 chunks while its thread stays up until the stop.
TEST_F(PacedBackendTest, ConfiguredOpenFailureAndStallActLikeDevices) {
  PacedConfig config;
  config.microphone.fail_to_open = "no such device";
  config.microphone.name = "Broken Mic";
  // Chunks are 10 ms long, so 0.2 s makes 20 of them.
  config.system.stop_after_sec = 0.2;
  config.system.hz = 700;
  PacedFakeBackend backend(services(), config);
  auto started = backend.start_run(mixer, CaptureRequest{});
  ASSERT_TRUE(started) << "a device that does not open does not fail the start";
  // The flag says that the channel was started. The failure to open shows up later, on the
  // channel's own thread, and is reported through the log line checked below.
  EXPECT_TRUE(started->microphone);
  EXPECT_EQ(started->devices.mic, "Broken Mic");

  ASSERT_TRUE(wait_for([](const testing::TimeLine& l) { return l.system.chunks >= 20; }));
  // Long enough for several more chunks, were the stall not kept.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(threads_named("ulvo-system"), 1) << "a stalled device's thread stays";
  EXPECT_EQ(threads_left_named({"ulvo-mic"}), 0);
  EXPECT_EQ(log->lines(), std::vector<std::string>{"microphone capture ended: no such device"});
  started->run->stop();
  const auto line = time_line(*mixer);
  // The 300 ms pause had room for 30 more chunks, so a count still at 20 proves the stall; 20 *
  // 480 gives the 9600 samples below.
  EXPECT_EQ(line.system.chunks, 20u);
  EXPECT_EQ(line.system.end, 9600u);
  EXPECT_EQ(line.mic.chunks, 0u);
  EXPECT_EQ(threads_left_named({"ulvo-system"}), 0);
}

TEST_F(PacedBackendTest, ChosenSettingsFileReachesTheBackendTheProgramMakes) {
  // This has to come before a file is chosen: the choice is kept outside any backend and applies
  // to each one made afterwards. The other tests here hand their PacedConfig over directly, so it
  // does not reach them.
  const auto defaults = make_audio_backend(services());
  ASSERT_TRUE(dynamic_cast<PacedFakeBackend*>(defaults.get()));
  ASSERT_TRUE(defaults->list_app_audio());
  EXPECT_TRUE(defaults->list_app_audio()->empty());

  const auto missing = use_paced_config_file(dir / "absent.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (dir / "absent.json").string() + ": cannot read it: No such file or directory");

  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before it is read below.
  std::ofstream(dir / "fake.json") << R"({"apps": [{"pid": 4242, "image": "zoom", "active": true}],
                                          "microphone": {"name": "Desk Mic"}})";
  ASSERT_TRUE(use_paced_config_file(dir / "fake.json"));
  const auto chosen = make_audio_backend(services());
  const auto listing = chosen->list_app_audio();
  ASSERT_TRUE(listing);
  ASSERT_EQ(listing->size(), 1u);
  EXPECT_EQ((*listing)[0].pid, 4242u);
  EXPECT_EQ((*listing)[0].image_name, "zoom");
  EXPECT_TRUE((*listing)[0].active);
  EXPECT_EQ(dynamic_cast<PacedFakeBackend&>(*chosen).config().microphone.name, "Desk Mic");
  // The file has no "system" key, so that channel keeps its default name.
  EXPECT_EQ(dynamic_cast<PacedFakeBackend&>(*chosen).config().system.name, "Fake Output");

  // Valid JSON with the wrong type for "apps", so the error comes from the settings check and not
  // from the JSON parser.
  std::ofstream(dir / "bad.json") << R"({"apps": 3})";
  const auto bad = use_paced_config_file(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (dir / "bad.json").string() + ": apps: must be an array");
  // A new backend is made here because the question is what the stored choice is now; the one app
  // is still the entry from fake.json.
  const auto still = make_audio_backend(services())->list_app_audio();
  ASSERT_TRUE(still);
  EXPECT_EQ(still->size(), 1u) << "a refused file leaves the earlier choice";
}

}  // namespace
}  // namespace capture::fake
