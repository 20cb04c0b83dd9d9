// Our files through two decoders that share no code with the writer: libopusfile in process and opusdec,
// plus opusinfo's structure check. Also: which channel holds which source, levels and alignment.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "capture/mixer.hpp"
#include "goertzel.hpp"
#include "memory_log_sink.hpp"
#include "opus_decode.hpp"
#include "recorder.hpp"
#include "recordings.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"
#include "tool_runner.hpp"

namespace capture {
namespace {

using namespace capture::testing;

// The factor 10 fits ratios of power, as goertzel_power gives them: 1000 becomes 30 dB. Ratios of
// amplitude or RMS need 20, as LevelsOfAMinusSixDbSine uses.
double db(double power_ratio) { return 10 * std::log10(power_ratio); }

TEST(Decoding, HeaderAndExactLengthsFromBothDecoders) {
  TempDir dir;
  MemoryLogSink log;
  const auto summary = record_two_tones(dir / "tones.ogg", log);
  const auto decoded = decode_opus_file(dir / "tones.ogg");
  ASSERT_TRUE(decoded.opened()) << decoded.open_error;
  EXPECT_EQ(decoded.channels, 2);
  EXPECT_EQ(decoded.pre_skip, 0);
  EXPECT_EQ(decoded.input_rate, 48000u);
  EXPECT_EQ(decoded.mapping_family, 0);
  EXPECT_EQ(decoded.vendor, "ulvo");
  EXPECT_EQ(decoded.comments, 0);
  EXPECT_EQ(decoded.read_error, 0);
  // With a pre-skip of 0 no samples are subtracted, so this position, libopusfile's total and the
  // frames really read must agree: 11 * 48000 = 528000.
  const auto granule = static_cast<std::int64_t>(summary.file_secs * 48000);
  EXPECT_EQ(granule, 11 * 48000);
  EXPECT_EQ(decoded.pcm_total, granule);
  EXPECT_EQ(static_cast<std::int64_t>(decoded.frames()), granule);

  const auto dec = opusdec_to_float(dir / "tones.ogg", dir / "tones.raw");
  ASSERT_EQ(dec.run.exit_code, 0) << dec.run.output;
  // The samples are interleaved stereo, so half their number is the number of frames.
  EXPECT_EQ(static_cast<std::int64_t>(dec.pcm.size() / 2), granule);

  const auto info = opusinfo(dir / "tones.ogg");
  // Fatal, because the output of a run cut short could lack the very lines the next checks look
  // for.
  ASSERT_FALSE(info.timed_out);
  EXPECT_TRUE(unexpected_opusinfo_lines(info.output).empty()) << info.output;
  EXPECT_NE(info.output.find("Pre-skip: 0"), std::string::npos) << info.output;
  EXPECT_NE(info.output.find("Channels: 2"), std::string::npos) << info.output;
  // A pre-skip of 0 makes opusinfo warn. The warning is required here, so
  // unexpected_opusinfo_lines has to let this line pass.
  EXPECT_NE(info.output.find("Implausibly low preskip"), std::string::npos) << info.output;
}

// Only the application (VOIP) and the bit rate are set: complexity stays libopus 1.3.1's default of 9,
// and the file's average rate sits near 48 kb/s (CVBR plus about 1 % of Ogg overhead).
TEST(Decoding, EncoderRunsAtFortyEightKilobitsWithDefaultComplexity) {
  TempDir dir;
  MemoryLogSink log;
  // This mixer is opened only to read the encoder's settings; the rate is measured on a second,
  // finished file.
  auto mixer = open_or_die(dir / "probe.ogg", log);
  EXPECT_EQ(mixer->encoder.complexity(), 9);
  EXPECT_EQ(mixer->encoder.lookahead(), 312);
  const auto summary = record_two_tones(dir / "tones.ogg", log);
  // The whole file counts, Ogg pages included. At exactly 48 kb/s the 11 s would take 66000 bytes;
  // the limits below allow 43.2 to 52.8 kb/s.
  const double kbps = static_cast<double>(summary.bytes) * 8 / summary.file_secs / 1000;
  EXPECT_GT(kbps, 48 * 0.9);
  EXPECT_LT(kbps, 48 * 1.1);
}

TEST(Decoding, ZeroPaddedLastFrameCounts) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "short.ogg", log);
  // 1000 samples fill one 960-sample frame and 40 samples of a second. Finishing pads that one
  // with zeros, and the padding counts in the length: 2 * 960 = 1920.
  push_chunk(*mixer, Source::System, 0.0, sine(1000, 0.5, 1000));
  const auto s = finish_recording(*mixer);
  ASSERT_TRUE(s);
  const auto decoded = decode_opus_file(dir / "short.ogg");
  ASSERT_TRUE(decoded.opened());
  EXPECT_EQ(decoded.pcm_total, 1920);
  EXPECT_EQ(decoded.frames(), 1920u);
  const auto dec = opusdec_to_float(dir / "short.ogg", dir / "short.raw");
  ASSERT_EQ(dec.run.exit_code, 0) << dec.run.output;
  EXPECT_EQ(dec.pcm.size(), 2u * 1920);
  const auto info = opusinfo(dir / "short.ogg");
  EXPECT_TRUE(unexpected_opusinfo_lines(info.output).empty()) << info.output;
}

TEST(Decoding, EachSourceHasItsChannel) {
  TempDir dir;
  MemoryLogSink log;
  record_two_tones(dir / "tones.ogg", log);
  for (const auto& pcm : {decode_opus_file(dir / "tones.ogg").pcm,
                          opusdec_to_float(dir / "tones.ogg", dir / "tones.raw").pcm}) {
    ASSERT_GE(pcm.size(), 2u * 11 * 48000);
    // One-second windows well inside the 11 s, away from the start and the end of the recording.
    for (const std::size_t second : {1, 5, 9}) {
      const std::size_t first = second * 48000;
      // In interleaved PCM, offset 2 * first with stride 2 reads the left channel, which carries
      // the microphone; one sample further on starts the right channel, the system.
      const double left_own = goertzel_power(pcm, 2 * first, 2, 48000, mic_tone_hz);
      const double left_other = goertzel_power(pcm, 2 * first, 2, 48000, system_tone_hz);
      const double right_own = goertzel_power(pcm, 2 * first + 1, 2, 48000, system_tone_hz);
      const double right_other = goertzel_power(pcm, 2 * first + 1, 2, 48000, mic_tone_hz);
      EXPECT_GT(db(left_own / left_other), 30.0) << "second " << second;
      EXPECT_GT(db(right_own / right_other), 30.0) << "second " << second;
    }
  }
}

TEST(Decoding, LevelsOfAMinusSixDbSine) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "level.ogg", log);
  const auto tone = sine(1000, amplitude_of_db(-6.0206), 4 * 48000);
  feed_alternating(*mixer, tone, {}, 480);
  const auto s = finish_recording(*mixer);
  ASSERT_TRUE(s);
  // A sine of amplitude 0.5 has a mean square of 0.125, which is -9.03 dB, and a peak of 20 *
  // log10(0.5) = -6.02 dB.
  EXPECT_NEAR(s->mic_mean_db, -9.03, 0.01);
  EXPECT_NEAR(s->mic_peak_db, -6.02, 0.01);
  // No system samples were fed, so the level rests on its floor of -120 dB.
  EXPECT_EQ(s->sys_mean_db, -120.0f);
  const auto decoded = decode_opus_file(dir / "level.ogg");
  // Two seconds from second 1 on, in mono input and in the left channel of the output. Over so
  // long a steady tone the encoder's delay hardly changes the RMS.
  const double in_rms = strided_rms(tone, 48000, 1, 2 * 48000);
  const double out_rms = strided_rms(decoded.pcm, 2 * 48000, 2, 2 * 48000);
  EXPECT_NEAR(20 * std::log10(out_rms / in_rms), 0.0, 0.5);
}

TEST(Decoding, ClickLandsAtItsSamplePlusLookahead) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "click.ogg", log);
  // Since the header's pre-skip is 0, decoders do not cut off the encoder's delay: the click at
  // 24123 is expected near 24123 + 312 = 24435.
  const int lookahead = mixer->encoder.lookahead();
  EXPECT_EQ(lookahead, 312);
  const std::size_t n = 2 * 48000;
  auto mic = click(n, 24123);
  mic[61000] = 0.9f;
  feed_alternating(*mixer, mic, std::vector<float>(n, 0.0f), 480);
  ASSERT_TRUE(finish_recording(*mixer));
  const auto decoded = decode_opus_file(dir / "click.ogg");
  ASSERT_EQ(decoded.frames(), n);
  for (const std::size_t at : {24123u, 61000u}) {
    std::size_t best = 0;
    float best_value = 0;
    // The clicks lie 36877 samples apart, so a window of 2000 to either side holds just one, and
    // at - 2000 cannot wrap below zero.
    for (std::size_t i = at - 2000; i < at + 2000; ++i) {
      const float v = std::fabs(decoded.pcm[2 * i]);
      if (v > best_value) {
        best_value = v;
        best = i;
      }
    }
    // 48 samples are 1 ms, which leaves room for the codec to smear the click.
    EXPECT_NEAR(static_cast<double>(best), static_cast<double>(at + lookahead), 48.0) << "click at " << at;
    EXPECT_GT(best_value, 0.1f);
  }
}

}  // namespace
}  // namespace capture
