// The time line: where push_chunk places each chunk, when frames are encoded, and what a stop flushes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capture/mixer.hpp"
#include "goertzel.hpp"
#include "mixer_fixture.hpp"
#include "opus_decode.hpp"
#include "signals.hpp"

namespace capture {
namespace {

using testing::decode_opus_file;
using testing::MixerFixture;
using testing::sine;

using MixerTimeline = MixerFixture;

const std::vector<float> chunk480(480, 0.25f);

TEST_F(MixerTimeline, PlacementOfChunks) {
  Mixer& m = *mixer;
  push_chunk(m, Source::Mic, 12.5, chunk480);  // the first chunk sets the time base
  EXPECT_EQ(m.time_base, 12.5);
  EXPECT_EQ(m.mic.end, 480u);
  EXPECT_EQ(m.mic.lost, 0u);

  push_chunk(m, Source::System, 12.51, chunk480);  // 10 ms later on the other source
  EXPECT_EQ(m.system.end, 960u);
  EXPECT_EQ(m.system.lost, 480u);

  const float peak_before = m.held_peak;
  push_chunk(m, Source::Mic, 12.4, std::vector<float>(480, 0.9f));  // before the time base: no trace at all
  EXPECT_EQ(m.mic.chunks, 1u);
  EXPECT_EQ(m.mic.sample_count, 480u);
  EXPECT_EQ(m.held_peak, peak_before);

  push_chunk(m, Source::Mic, 12.5 + 1000.6 / 48000, chunk480);  // the index is rounded
  EXPECT_EQ(m.mic.end, 1001u + 480u);

  // Closed, empty and paused chunks are ignored.
  const auto chunks = m.mic.chunks;
  push_chunk(m, Source::Mic, 12.6, {});
  mark_pause(m, 3.0);
  push_chunk(m, Source::Mic, 12.6, chunk480);
  EXPECT_EQ(m.paused_at, 3.0);
  mark_pause(m, 4.0);  // a second pause mark keeps the first
  EXPECT_EQ(m.paused_at, 3.0);
  mark_resume(m, 5.0);
  EXPECT_FALSE(m.paused_at);
  EXPECT_DOUBLE_EQ(m.time_offset, 2.0);
  mark_resume(m, 9.0);  // not paused: nothing changes
  EXPECT_DOUBLE_EQ(m.time_offset, 2.0);
  mark_pause(m, 7.0);
  mark_resume(m, 6.5);  // a resume mark before the pause mark adds nothing, and still resumes
  EXPECT_FALSE(m.paused_at);
  EXPECT_DOUBLE_EQ(m.time_offset, 2.0);
  m.closed = true;
  push_chunk(m, Source::Mic, 14.6, chunk480);
  EXPECT_EQ(m.mic.chunks, chunks);
}

TEST_F(MixerTimeline, RebaseLandsOnTheLongerTrack) {
  Mixer& m = *mixer;
  const std::vector<float> mic(480000, 0.1f), sys(470400, 0.1f);
  testing::feed_alternating(m, mic, sys, 480, 100.0);
  ASSERT_EQ(m.mic.end, 480000u);
  ASSERT_EQ(m.system.end, 470400u);
  begin_rebase(m);
  EXPECT_TRUE(m.rebase);
  EXPECT_EQ(m.mic.windows, 0u);
  push_chunk(m, Source::System, 0.75, chunk480);  // the rebuilt capture's clock starts anew
  EXPECT_FALSE(m.rebase);
  EXPECT_EQ(m.time_base, 0.75);
  EXPECT_EQ(m.system.end, 480480u);
  EXPECT_EQ(m.system.lost, 9600u);
  push_chunk(m, Source::Mic, 0.75, chunk480);
  EXPECT_EQ(m.mic.end, 480480u);
  EXPECT_EQ(m.mic.lost, 0u);
}

TEST_F(MixerTimeline, LagRuleWithBothSourcesFlowing) {
  Mixer& m = *mixer;
  std::uint64_t frames_seen = 0;
  for (std::uint64_t at = 0; at < 3 * 48000; at += 480) {
    push_chunk(m, Source::Mic, at / 48000.0, chunk480);
    push_chunk(m, Source::System, at / 48000.0, chunk480);
    const std::uint64_t both = std::min(m.mic.end, m.system.end);
    const std::uint64_t allowed = both >= 48000 ? (both - 48000) / 960 * 960 : 0;
    ASSERT_EQ(m.mixed, allowed) << "at " << at;
    ASSERT_EQ(m.granule, m.mixed);
    frames_seen = m.mixed / 960;
  }
  EXPECT_EQ(frames_seen, 100u);
  // The rings hold only what is not encoded yet.
  EXPECT_EQ(m.mic.start, m.mixed);
  EXPECT_EQ(m.mic.ring.size(), m.mic.end - m.mixed);
}

TEST_F(MixerTimeline, DeadMicrophoneIsFilledWithZerosThreeSecondsBehind) {
  Mixer& m = *mixer;
  const auto tone = sine(1000, 0.5, 5 * 48000);
  for (std::uint64_t at = 0; at < tone.size(); at += 480) {
    const auto mixed_before = m.mixed;
    push_chunk(m, Source::System, at / 48000.0, std::span<const float>(tone).subspan(at, 480));
    const std::uint64_t end = m.system.end;
    const std::uint64_t allowed = end >= 144000 ? (end - 144000) / 960 * 960 : 0;
    ASSERT_EQ(m.mixed, allowed) << "at " << at;
    if (m.mixed > mixed_before) {  // the frame just encoded: left zeros, right the tone
      for (std::size_t j = 0; j < 960; ++j) {
        ASSERT_EQ(m.frame[2 * j], 0.0f);
        ASSERT_EQ(m.frame[2 * j + 1], tone[m.mixed - 960 + j]);
      }
    }
  }
  EXPECT_EQ(m.mic.start, m.mixed);  // the empty ring follows the mix
  const auto summary = finish_recording(m);
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->mic_chunks, 0u);
  EXPECT_EQ(m.mic.lost, 0u);  // a track that never received anything loses nothing
  const auto decoded = decode_opus_file(file());
  ASSERT_TRUE(decoded.opened());
  ASSERT_EQ(decoded.frames(), 5u * 48000);
  const double left = testing::strided_rms(decoded.pcm, 2 * 48000, 2, 3 * 48000);
  const double right = testing::strided_rms(decoded.pcm, 2 * 48000 + 1, 2, 3 * 48000);
  EXPECT_LT(20 * std::log10(left / right), -30.0);
}

TEST_F(MixerTimeline, StopWithOneShortTrack) {
  Mixer& m = *mixer;
  push_chunk(m, Source::Mic, 1.0, std::vector<float>(1000, 0.5f));
  EXPECT_EQ(m.mixed, 0u);
  const auto s = finish_recording(m);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(m.mixed, 1920u);
  EXPECT_EQ(m.granule, 1920u);
  EXPECT_DOUBLE_EQ(s->file_secs, 0.04);
  EXPECT_EQ(m.mic.lost, 920u);
  EXPECT_EQ(m.system.lost, 0u);
  EXPECT_DOUBLE_EQ(s->lost_secs, 920.0 / 48000);
  EXPECT_DOUBLE_EQ(s->mic_secs, 1000.0 / 48000);  // the end before the finish raised it
  EXPECT_EQ(m.mic.end, 1920u);
  EXPECT_EQ(s->sys_secs, 0.0);
  EXPECT_EQ(s->mic_chunks, 1u);
  EXPECT_EQ(s->sys_chunks, 0u);
  EXPECT_FLOAT_EQ(s->mic_peak_db, 20 * std::log10(0.5f));
  EXPECT_FLOAT_EQ(s->mic_mean_db, 20 * std::log10(0.5f));
  EXPECT_EQ(s->sys_mean_db, -120.0f);
  EXPECT_EQ(s->sys_peak_db, -120.0f);
  EXPECT_TRUE(m.closed);
  EXPECT_EQ(s->path, file());
  EXPECT_EQ(s->bytes, std::filesystem::file_size(file()));
  push_chunk(m, Source::Mic, 2.0, chunk480);  // closed: ignored
  EXPECT_EQ(m.mic.chunks, 1u);
}

TEST_F(MixerTimeline, StopWhilePausedStillFlushes) {
  Mixer& m = *mixer;
  push_chunk(m, Source::System, 0.0, std::vector<float>(4800, 0.5f));
  mark_pause(m, 0.1);
  const auto s = finish_recording(m);
  ASSERT_TRUE(s);
  EXPECT_FALSE(m.paused_at);
  EXPECT_DOUBLE_EQ(s->file_secs, 0.1);
}

}  // namespace
}  // namespace capture
