// A pause and a capture rebuild leave no hole: the file continues where the time line stopped.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "capture/mixer.hpp"
#include "goertzel.hpp"
#include "memory_log_sink.hpp"
#include "opus_decode.hpp"
#include "recorder.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;

constexpr std::size_t two_s = 2 * 48000;
constexpr double tone_amplitude = 0.5;

// Pushes 2 s of the system tone (phase running on from time-line sample `first`) and of a microphone track
// that is silent but for a click on its first sample when `click_first` is set.
void push_two_seconds(Mixer& m, double t0, std::uint64_t first, bool click_first) {
  const auto sys = sine(700, tone_amplitude, two_s, first);
  auto mic = std::vector<float>(two_s, 0.0f);
  if (click_first) mic[0] = 0.9f;
  feed_alternating(m, mic, sys, 480, t0);
}

void expect_seamless(const std::filesystem::path& file, int lookahead) {
  const auto d = decode_opus_file(file);
  ASSERT_TRUE(d.opened());
  ASSERT_EQ(d.frames(), 2 * two_s);  // 4 s, exact in frames
  // The click after the join sits at 2 s + look-ahead in the left channel.
  std::size_t best = 0;
  float best_value = 0;
  for (std::size_t i = two_s - 4800; i < two_s + 4800; ++i) {
    if (std::fabs(d.pcm[2 * i]) > best_value) {
      best_value = std::fabs(d.pcm[2 * i]);
      best = i;
    }
  }
  EXPECT_NEAR(static_cast<double>(best), static_cast<double>(two_s + lookahead), 48.0);
  // No 20 ms block of the tone across the join falls more than 3 dB below the tone's level.
  const double tone_rms = tone_amplitude / std::sqrt(2.0);
  for (std::size_t block = two_s - 10 * 960; block < two_s + 10 * 960; block += 960) {
    const double rms = strided_rms(d.pcm, 2 * block + 1, 2, 960);
    EXPECT_GT(20 * std::log10(rms / tone_rms), -3.0) << "block at " << block;
  }
}

TEST(NoGap, Pause) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "pause.ogg", log);
  Mixer& m = *mixer;
  push_two_seconds(m, 0.0, 0, false);
  mark_pause(m, 2.0);
  const auto ignored = sine(300, 0.9, 10 * 48000);
  feed_alternating(m, ignored, ignored, 480, 2.0);  // device times 2 … 12 s, while paused
  EXPECT_EQ(m.mic.chunks, two_s / 480);
  mark_resume(m, 12.0);
  push_two_seconds(m, 12.0, two_s, true);
  const auto s = finish_recording(m);
  ASSERT_TRUE(s);
  EXPECT_EQ(m.mic.lost, 0u);
  EXPECT_EQ(m.system.lost, 0u);
  EXPECT_DOUBLE_EQ(s->file_secs, 4.0);
  expect_seamless(dir / "pause.ogg", m.encoder.lookahead());
}

TEST(NoGap, Rebuild) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "rebuild.ogg", log);
  Mixer& m = *mixer;
  push_two_seconds(m, 0.0, 0, false);
  begin_rebase(m);
  push_two_seconds(m, 0.0, two_s, true);  // the rebuilt capture's clock starts again at 0
  const auto s = finish_recording(m);
  ASSERT_TRUE(s);
  EXPECT_EQ(m.mic.lost, 0u);
  EXPECT_EQ(m.system.lost, 0u);
  EXPECT_DOUBLE_EQ(s->file_secs, 4.0);
  expect_seamless(dir / "rebuild.ogg", m.encoder.lookahead());
}

}  // namespace
}  // namespace capture
