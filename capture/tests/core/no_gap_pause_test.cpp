// A pause leaves no gap: while paused the devices go on delivering and nothing of it is written, and after
// the resume the file goes on where it stopped, so the tone runs on across the join.
#include <gtest/gtest.h>

#include <cmath>

#include "capture/fake/fake_feed.hpp"
#include "core_rig.hpp"
#include "goertzel.hpp"
#include "opus_decode.hpp"

namespace capture {
namespace {

using namespace capture::testing;

constexpr double mic_hz = 440;
constexpr double sys_hz = 1000;
constexpr double tone_dbfs = -12;
constexpr std::size_t rate = 48000;

double db(double ratio) { return 10 * std::log10(ratio); }

TEST(NoGapPause, TenSecondsOfPauseWhileTheFeedDeliversLeaveNoHole) {
  CoreRig rig;
  fake::FakeFeed feed(*rig.clock, *rig.backend);
  feed.add(Source::Mic, fake::tone(0, 20, mic_hz, tone_dbfs)).add(Source::System, fake::tone(0, 20, sys_hz, tone_dbfs));
  rig.start();

  feed.advance_to(5);
  ASSERT_TRUE(rig.core->pause_capture());
  const std::uint64_t delivered_before_pause = feed.delivered(Source::Mic);
  feed.advance_to(15);
  EXPECT_EQ(feed.delivered(Source::Mic) - delivered_before_pause, 1000u) << "the devices go on while paused";
  ASSERT_TRUE(rig.core->resume_capture());
  feed.advance_to(20);
  const auto report = rig.core->stop_capture();
  ASSERT_TRUE(report) << report.error().text();

  EXPECT_DOUBLE_EQ(report->file_duration_sec, 10.0);
  EXPECT_DOUBLE_EQ(report->wall_clock_sec, 10.0);
  EXPECT_DOUBLE_EQ(report->paused_sec, 10.0);
  EXPECT_EQ(report->pauses, 1u);
  EXPECT_EQ(report->lost_sec, 0.0);
  EXPECT_EQ(report->gaps, 0u);

  const Decoded d = decode_opus_file(report->path);
  ASSERT_TRUE(d.opened()) << d.open_error;
  ASSERT_EQ(d.channels, 2);
  ASSERT_EQ(d.frames(), 10 * rate);

  // Every 20 ms block around the join at 5 s carries the tone at its level, on both channels.
  const double amplitude = std::pow(10.0, tone_dbfs / 20);
  const double tone_rms = amplitude / std::sqrt(2.0);
  constexpr std::size_t block = 960;
  for (std::size_t first = 4 * rate; first < 6 * rate; first += block) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      const double rms = strided_rms(d.pcm, 2 * first + channel, 2, block);
      EXPECT_GT(db(rms * rms / (tone_rms * tone_rms)), -3.0) << "channel " << channel << ", block at " << first;
    }
  }
  // Each channel keeps its own tone through the join: 100 ms windows, a whole number of cycles of both.
  constexpr std::size_t window = 4800;
  const double tone_power = amplitude * amplitude / 4;
  for (std::size_t first = 4 * rate + window / 2; first + window <= 6 * rate; first += window / 2) {
    const double left_own = goertzel_power(d.pcm, 2 * first, 2, window, mic_hz);
    const double left_other = goertzel_power(d.pcm, 2 * first, 2, window, sys_hz);
    const double right_own = goertzel_power(d.pcm, 2 * first + 1, 2, window, sys_hz);
    const double right_other = goertzel_power(d.pcm, 2 * first + 1, 2, window, mic_hz);
    EXPECT_GT(db(left_own / tone_power), -1.0) << "left, window at " << first;
    EXPECT_GT(db(right_own / tone_power), -1.0) << "right, window at " << first;
    EXPECT_GT(db(left_own / left_other), 20.0) << "left, window at " << first;
    EXPECT_GT(db(right_own / right_other), 20.0) << "right, window at " << first;
  }
}

}  // namespace
}  // namespace capture
