// The scripted feed into a real mixer and file: where its chunks land on the time line (a device time
// restart and a rebuild included), what a tone decodes to, that stalls deliver nothing, and the
// speech-like bursts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "capture/fake/fake_feed.hpp"
#include "goertzel.hpp"
#include "memory_log_sink.hpp"
#include "mixer_view.hpp"
#include "opus_decode.hpp"
#include "temp_dir.hpp"

namespace capture::fake {
namespace {

using namespace std::chrono_literals;
using capture::testing::MemoryLogSink;
using capture::testing::TempDir;
using testing::time_line;

constexpr double rms_of_minus_12_dbfs_sine = 0.251188643 / std::numbers::sqrt2;

double db(double ratio) { return 10 * std::log10(ratio); }

class FakeFeedTest : public ::testing::Test {
 protected:
  TempDir dir;
  MemoryLogSink mixer_log;
  std::shared_ptr<SharedMixer> mixer = testing::shared_mixer(dir / "rec.ogg", mixer_log);
  FakeClock clock;
  FakeBackend backend{std::make_shared<MemoryLogSink>()};
};

TEST_F(FakeFeedTest, DeviceTimesPlaceEachChannelWhereItsAudioBegan) {
  FakeFeed feed(clock, backend);
  feed.add(Source::System, tone(0, 3, 1000)).add(Source::Mic, tone(1, 3, 440));
  auto started = backend.start_run(mixer, CaptureRequest{});
  ASSERT_TRUE(started);
  feed.advance_to(3.0);

  EXPECT_EQ(clock.elapsed(), 3s);
  const auto run = backend.last_run();
  EXPECT_EQ(run->packets(Source::System), 300u);
  EXPECT_EQ(run->packets(Source::Mic), 200u);
  EXPECT_DOUBLE_EQ(*run->first_time(Source::Mic), 1.0);
  EXPECT_DOUBLE_EQ(*run->last_time(Source::System), 2.99);
  const auto line = time_line(*mixer);
  EXPECT_EQ(line.time_base, 0.0);
  EXPECT_EQ(line.system.end, 144000u);
  EXPECT_EQ(line.mic.end, 144000u);
  EXPECT_EQ(line.mic.lost, 48000u) << "the microphone's first second never came";
  EXPECT_EQ(line.system.lost, 0u);
}

// A rebuild in the middle: the old run is stopped, the mixer re-bases, and the new run's devices count
// their time from 0 again. The chunks go to the new run, and the new run without a microphone gets none.
TEST_F(FakeFeedTest, ChunksFollowTheRebuildWithRestartedDeviceTimes) {
  FakeFeed feed(clock, backend);
  feed.add(Source::System, {tone(0, 2, 1000), restarting_device_time(tone(2, 4, 1000))});
  feed.add(Source::Mic, {tone(0, 2, 440), restarting_device_time(tone(2, 4, 440))});
  backend.script_start(StartOutcome::succeed());
  backend.script_start(StartOutcome::succeed(fake_devices(), /*microphone=*/false));
  auto first = backend.start_run(mixer, CaptureRequest{});
  ASSERT_TRUE(first);
  std::optional<StartedRun> second;
  feed.advance_to(4.0, [&](std::chrono::milliseconds now) {
    if (now != 2000ms) return;
    first->run->stop();
    ASSERT_TRUE(mixer->with_lock([](Mixer& m) { begin_rebase(m); }));
    auto rebuilt = backend.start_run(mixer, CaptureRequest{});
    ASSERT_TRUE(rebuilt);
    second = std::move(*rebuilt);
  });
  ASSERT_TRUE(second);
  const auto runs = backend.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0]->packets(Source::System), 200u);
  EXPECT_DOUBLE_EQ(*runs[0]->last_time(Source::System), 1.99);
  EXPECT_EQ(runs[1]->packets(Source::System), 200u);
  EXPECT_EQ(runs[1]->first_time(Source::System), 0.0);
  EXPECT_DOUBLE_EQ(*runs[1]->last_time(Source::System), 1.99);
  EXPECT_EQ(runs[1]->packets(Source::Mic), 0u);
  EXPECT_EQ(feed.delivered(Source::Mic), 200u);
  EXPECT_EQ(feed.delivered(Source::System), 400u);

  const auto line = time_line(*mixer);
  EXPECT_EQ(line.system.end, 192000u) << "the restarted time continues where the line was";
  EXPECT_EQ(line.system.lost, 0u);
  EXPECT_EQ(line.mic.end, 96000u);
  EXPECT_EQ(line.time_base, 0.0);
  EXPECT_DOUBLE_EQ(line.time_offset, -2.0);
}

// 440 Hz on the left, 1000 Hz on the right, each at -12 dBFS; the system sound stalls for a second (no
// packets: a hole on the line) and the microphone ends in digital zeros.
TEST_F(FakeFeedTest, TonesDecodeAtTheirFrequenciesAndStallsDeliverNothing) {
  FakeFeed feed(clock, backend);
  feed.add(Source::Mic, {tone(0, 3, 440), zeros(3, 4)});
  feed.add(Source::System, {tone(0, 1, 1000), stall(1, 2), tone(2, 4, 1000)});
  auto started = backend.start_run(mixer, CaptureRequest{});
  ASSERT_TRUE(started);
  feed.advance_to(4.0);
  started->run->stop();

  const auto run = backend.last_run();
  EXPECT_EQ(run->packets(Source::Mic), 400u);
  EXPECT_EQ(run->packets(Source::System), 300u);
  EXPECT_EQ(time_line(*mixer).system.lost, 48000u);
  ASSERT_TRUE(mixer->with_lock([](Mixer& m) { return finish_recording(m).has_value(); }).value_or(false));

  const auto decoded = capture::testing::decode_opus_file(dir / "rec.ogg");
  ASSERT_TRUE(decoded.opened());
  ASSERT_EQ(decoded.channels, 2);
  ASSERT_EQ(decoded.frames(), 4u * 48000);
  struct Window {
    std::size_t channel;  // 0 left (microphone), 1 right (system)
    double from, to;
    double hz;            // 0: silence
  };
  const Window windows[] = {{0, 0.1, 2.9, 440}, {1, 0.1, 0.9, 1000}, {1, 1.1, 1.9, 0},
                            {1, 2.1, 3.9, 1000}, {0, 3.1, 3.9, 0}};
  for (const Window& w : windows) {
    SCOPED_TRACE(::testing::Message() << "channel " << w.channel << " " << w.from << "-" << w.to << " s");
    const auto first = static_cast<std::size_t>(w.from * 48000);
    const auto count = static_cast<std::size_t>((w.to - w.from) * 48000);
    const double rms = capture::testing::strided_rms(decoded.pcm, 2 * first + w.channel, 2, count);
    if (w.hz == 0) {
      EXPECT_LT(rms, 1e-3);
      continue;
    }
    EXPECT_NEAR(20 * std::log10(rms / rms_of_minus_12_dbfs_sine), 0.0, 1.5);
    const double other_hz = w.hz == 440 ? 1000 : 440;
    const double wanted = capture::testing::goertzel_power(decoded.pcm, 2 * first + w.channel, 2, count, w.hz);
    const double other = capture::testing::goertzel_power(decoded.pcm, 2 * first + w.channel, 2, count, other_hz);
    EXPECT_GT(db(wanted / other), 30.0);
  }
}

TEST(SpeechGate, BurstsLastFrom100To600MsAndRepeatForTheSameSeed) {
  for (const std::uint32_t seed : {1u, 7u, 12345u}) {
    SCOPED_TRACE(seed);
    SpeechGate gate(seed);
    SpeechGate again(seed);
    std::vector<std::int64_t> runs;
    bool state = gate.on_at(0);
    EXPECT_TRUE(state) << "a burst comes first";
    std::int64_t run_start = 0;
    for (std::int64_t ms = 0; ms <= 120000; ms += 10) {
      const bool on = gate.on_at(ms);
      EXPECT_EQ(on, again.on_at(ms));
      if (on != state) {
        runs.push_back(ms - run_start);
        run_start = ms;
        state = on;
      }
    }
    ASSERT_GT(runs.size(), 200u);
    for (const auto length : runs) {
      EXPECT_GE(length, SpeechGate::shortest_ms);
      EXPECT_LE(length, SpeechGate::longest_ms);
    }
    EXPECT_GT(*std::max_element(runs.begin(), runs.end()) - *std::min_element(runs.begin(), runs.end()), 300)
        << "irregular bursts, not a fixed beat";
    SpeechGate backwards(seed);
    EXPECT_EQ(backwards.on_at(90000), gate.on_at(90000)) << "the answer does not depend on the order asked";
  }
  SpeechGate a(1), b(2);
  int differing = 0;
  for (std::int64_t ms = 0; ms < 20000; ms += 10) differing += a.on_at(ms) != b.on_at(ms);
  EXPECT_GT(differing, 100);
}

// The speech-like tone as the mixer receives it: voiced chunks are the tone at full level, the pauses
// hold a faint floor 50 dB down, never digital zeros, in the gate's pattern.
TEST_F(FakeFeedTest, SpeechlikeToneFollowsItsGateWithAFloorBetweenBursts) {
  constexpr std::uint32_t seed = 99;
  FakeFeed feed(clock, backend);
  feed.add(Source::Mic, speechlike(0, 2.5, 300, -12, seed));
  CaptureRequest mic_only;
  mic_only.system = false;
  auto started = backend.start_run(mixer, mic_only);
  ASSERT_TRUE(started);
  feed.advance_to(2.5);

  // With no system sound the mixer holds three seconds back, so the whole microphone track is in its ring.
  std::vector<float> mic(250 * 480);
  ASSERT_TRUE(mixer->with_lock([&](Mixer& m) {
    ASSERT_EQ(m.mic.start, 0u);
    ASSERT_EQ(m.mic.ring.size(), mic.size());
    m.mic.ring.copy_out(0, mic.size(), mic.data(), 1);
  }));
  SpeechGate gate(seed);
  int voiced = 0, paused = 0;
  for (std::size_t k = 0; k < 250; ++k) {
    SCOPED_TRACE(k);
    const double rms = capture::testing::strided_rms(mic, k * 480, 1, 480);
    const double level_db = 20 * std::log10(rms / rms_of_minus_12_dbfs_sine);
    if (gate.on_at(static_cast<std::int64_t>(k) * 10)) {
      ++voiced;
      EXPECT_NEAR(level_db, 0.0, 0.5);
    } else {
      ++paused;
      // Uniform noise whose peak is the floor's sine peak: its RMS is 1.8 dB under that sine's.
      EXPECT_NEAR(level_db, -50.0 - 1.76, 1.5);
    }
  }
  EXPECT_GT(voiced, 20);
  EXPECT_GT(paused, 20);
}

}  // namespace
}  // namespace capture::fake
