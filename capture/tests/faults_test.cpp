// Faults: non-finite samples and times, absurd positions, bogus jumps, files that cannot be written,
// and a locked section that throws.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <new>
#include <stdexcept>

#include "capture/mixer.hpp"
#include "capture/records.hpp"
#include "capture/shared_mixer.hpp"
#include "memory_log_sink.hpp"
#include "opus_decode.hpp"
#include "recorder.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

bool has_null(const nlohmann::ordered_json& j) {
  if (j.is_null()) return true;
  for (const auto& v : j) {
    // Iterating over a number or string in nlohmann::json yields that value itself, so without
    // this test the function would call itself on the same scalar without end.
    if ((v.is_structured() || v.is_null()) && has_null(v)) return true;
  }
  return false;
}

TEST(Faults, NonFiniteSamplesKeepEveryFigureFinite) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "nan.ogg", log);
  Mixer& m = *mixer;
  auto mic = sine(440, 0.5, 3 * 48000);
  auto sys = sine(880, 0.5, 3 * 48000);
  // The steps 97 and 89 scatter the bad samples over whole tracks, so each one-second window
  // contains some.
  for (std::size_t i = 0; i < mic.size(); i += 97) mic[i] = nan;
  // The signs alternate, starting with -inf at index 0 and +inf at 89. Added together, the two
  // would give NaN.
  for (std::size_t i = 0; i < sys.size(); i += 89) sys[i] = (i / 89) % 2 ? inf : -inf;
  std::fill(sys.begin() + 48000, sys.begin() + 96000, nan);  // a whole second of NaN
  feed_alternating(m, mic, sys, 480);
  EXPECT_TRUE(std::isfinite(m.held_peak));
  // Both tones have amplitude 0.5, so a larger value would mean that an infinity had reached the
  // peak.
  EXPECT_LE(m.held_peak, 0.5f);
  for (const Track* t : {&m.mic, &m.system}) {
    EXPECT_TRUE(std::isfinite(t->sum_squares));
    EXPECT_TRUE(std::isfinite(t->peak));
    EXPECT_TRUE(std::isfinite(t->max_rms));
    EXPECT_TRUE(std::isfinite(t->min_rms));
    // The windows are one second long: 3 s of samples make three, including the one that was NaN
    // throughout.
    EXPECT_EQ(t->windows, 3u);
  }
  // The NaN second counted as zeros, so its window was not counted in the level histogram.
  std::uint32_t counted = 0;
  for (const auto b : m.system.histogram) counted += b;
  EXPECT_EQ(counted, 2u);
  const auto level = track_level(m.mic);
  EXPECT_TRUE(std::isfinite(level.level));
  const auto s = finish_recording(m);
  ASSERT_TRUE(s);
  RecordingReport report;
  apply_finish_summary(report, *s);
  const auto j = to_json(report);
  EXPECT_FALSE(has_null(j)) << j.dump();
  // The microphone's peak is still that of the 0.5 sine, so replacing the NaN samples did not
  // raise it.
  EXPECT_NEAR(s->mic_peak_db, -6.02, 0.01);
  const auto decoded = decode_opus_file(dir / "nan.ogg");
  ASSERT_TRUE(decoded.opened());
  for (const float x : decoded.pcm) ASSERT_TRUE(std::isfinite(x));
}

TEST(Faults, TimesWithoutAPlaceOnTheLineLeaveNoTrace) {
  // NaN and the infinities have no sample index, and 1e300 gives one that no integer type here can
  // hold. 3.9e14 s * 48000 is about 1.87e19, just beyond 2^64 at about 1.84e19. Converting such a
  // double to an integer is undefined in C++, so the time has to be judged before the conversion.
  const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity(), 1e300, -1e300, 3.9e14 /* index near 2^64 */};
  for (const double t : cases) {
    TempDir dir;
    MemoryLogSink log;
    auto mixer = open_or_die(dir / "t.ogg", log);
    Mixer& m = *mixer;
    // The good chunk comes first and sets the time base to 1.0, which gives the checks below a
    // state that a bad chunk could disturb.
    push_chunk(m, Source::Mic, 1.0, std::vector<float>(480, 0.25f));
    // Taken after the accepted chunk: a dropped one must not even make the ring allocate.
    const auto ring_capacity = m.mic.ring.capacity();
    for (const Source source : {Source::Mic, Source::System}) push_chunk(m, source, t, std::vector<float>(480, 0.75f));
    EXPECT_EQ(m.mic.chunks, 1u) << t;
    EXPECT_EQ(m.system.chunks, 0u) << t;
    EXPECT_EQ(m.mic.end, 480u) << t;
    EXPECT_EQ(m.system.end, 0u) << t;
    EXPECT_EQ(m.mic.ring.capacity(), ring_capacity) << t;
    EXPECT_EQ(m.system.ring.capacity(), 0u) << t;
    // The dropped chunks hold 0.75, so a peak of 0.25 shows that their samples were not looked at.
    EXPECT_EQ(m.held_peak, 0.25f) << t;
    EXPECT_EQ(m.time_base, 1.0) << t;
    push_chunk(m, Source::Mic, 1.01, std::vector<float>(480, 0.25f));  // the line still works
    // 1.01 s is 0.01 s after the time base, which is index 480; the 480 samples of the chunk then
    // end at 960.
    EXPECT_EQ(m.mic.end, 960u) << t;
  }
  {  // a non-finite time does not take the time base, nor the rebase
    TempDir dir;
    MemoryLogSink log;
    auto mixer = open_or_die(dir / "t.ogg", log);
    push_chunk(*mixer, Source::Mic, std::nan(""), std::vector<float>(480, 0.25f));
    EXPECT_FALSE(mixer->time_base);
    // A rebase is now pending, and the chunk with the infinite time must not use it up.
    begin_rebase(*mixer);
    push_chunk(*mixer, Source::Mic, std::numeric_limits<double>::infinity(), std::vector<float>(480, 0.25f));
    EXPECT_TRUE(mixer->rebase);
  }
}

// The distance is measured from the track's end, here at 1 s, and a jump of exactly 60 s is still
// accepted. 3.8e14 s gives an index of about 1.82e19, which still fits 64 bits, so it is the jump
// limit that has to catch it.
TEST(Faults, ForwardJumpsBeyondSixtySecondsAreDropped) {
  const struct {
    double jump_secs;
    bool accepted;
  } cases[] = {{59.0, true}, {60.0, true}, {61.0, false}, {3.8e14, false}};
  for (const auto& c : cases) {
    TempDir dir;
    MemoryLogSink log;
    auto mixer = open_or_die(dir / "jump.ogg", log);
    Mixer& m = *mixer;
    feed_alternating(m, std::vector<float>(48000, 0.1f), std::vector<float>(48000, 0.1f), 480);
    const std::uint64_t end = 48000;
    push_chunk(m, Source::Mic, 1.0 + c.jump_secs, std::vector<float>(480, 0.5f));
    // If the first chunk was accepted, this one is only 0.99 s beyond the new end. If it was
    // dropped, the end has not moved, so this one is too far ahead as well and must be dropped
    // without a second log line.
    push_chunk(m, Source::Mic, 1.0 + c.jump_secs + 1, std::vector<float>(480, 0.5f));
    if (c.accepted) {
      // For a jump of 60 s: 48000 + 61 * 48000 + 480 = 2976480.
      EXPECT_EQ(m.mic.end, end + static_cast<std::uint64_t>((c.jump_secs + 1) * 48000) + 480) << c.jump_secs;
      EXPECT_TRUE(log.lines().empty()) << c.jump_secs;
      // 144000 samples are 3 s. The ring stays near that, plus a chunk and a frame, although the
      // gap is up to 60 s long, so the mix has moved on rather than keep the silence in memory.
      EXPECT_LE(m.mic.ring.size(), 144000u + 480 + 960) << c.jump_secs;
    } else {
      EXPECT_EQ(m.mic.end, end) << c.jump_secs;
      // The first second came in 48000 / 480 = 100 chunks; neither late one was counted.
      EXPECT_EQ(m.mic.chunks, 100u) << c.jump_secs;
      EXPECT_EQ(m.held_peak, 0.1f) << c.jump_secs;
      ASSERT_EQ(log.lines().size(), 1u) << c.jump_secs;  // once per recording and source
      EXPECT_NE(log.lines()[0].find("microphone"), std::string::npos);
      push_chunk(m, Source::System, 1.0 + c.jump_secs, std::vector<float>(480, 0.5f));
      EXPECT_EQ(log.lines().size(), 2u) << c.jump_secs;  // the other source logs its own line
      EXPECT_EQ(m.system.end, end);
    }
  }
}

// A bogus chunk can show up as lost twice: when it is dropped, and as the hole before the next
// good chunk. With chunk 100 dropped, chunk 101 lands 480 samples past the end, and the total must
// be 480, not 960. If the last chunk is bogus no hole follows, so the drop itself has to count.
TEST(Faults, DroppedChunksCountAsLostWithoutMovingTheEnd) {
  // Chunks of 10 ms; the system chunks first_bad … last_bad - 1 carry a device time 100 s ahead.
  const struct {
    const char* name;
    // Whether the microphone delivers a good chunk before each system chunk, which lets the mix
    // advance while the system track stands still.
    bool mic_flows;
    std::size_t chunks, first_bad, last_bad;
    std::uint64_t lost;  // system samples
  } cases[] = {
      {"every system chunk after the first second jumps, nothing else plays", false, 600, 100, 600, 500 * 480},
      {"every system chunk after the first second jumps, the microphone goes on", true, 600, 100, 600, 500 * 480},
      {"one bogus chunk among good ones", false, 200, 100, 101, 480},
      {"one bogus chunk among good ones, the microphone goes on", true, 200, 100, 101, 480},
      {"the last chunk is bogus", false, 200, 199, 200, 480},
      {"the last chunk is bogus, the microphone goes on", true, 200, 199, 200, 480},
  };
  for (const auto& c : cases) {
    TempDir dir;
    MemoryLogSink log;
    auto mixer = open_or_die(dir / "drop.ogg", log);
    Mixer& m = *mixer;
    const std::vector<float> chunk(480, 0.25f);
    for (std::size_t i = 0; i < c.chunks; ++i) {
      const double t = static_cast<double>(i) * 0.01;
      if (c.mic_flows) push_chunk(m, Source::Mic, t, chunk);
      const bool bad = i >= c.first_bad && i < c.last_bad;
      const std::uint64_t end_before = m.system.end;
      // 100 s ahead is beyond the 60 s limit, so the chunk is dropped. Later good chunks carry
      // their plain time again.
      push_chunk(m, Source::System, bad ? t + 100 : t, chunk);
      if (bad) {
        ASSERT_EQ(m.system.end, end_before) << c.name << ", chunk " << i;  // not live while dropped
      }
    }
    EXPECT_EQ(m.system.chunks, c.chunks - (c.last_bad - c.first_bad)) << c.name;
    // One line per source, even in the cases where 500 chunks are dropped.
    EXPECT_EQ(log.lines().size(), 1u) << c.name;
    const auto s = finish_recording(m);
    ASSERT_TRUE(s) << c.name << ": " << s.error();
    EXPECT_EQ(m.system.lost, c.lost) << c.name;  // dropped once, not again as the hole it left
    EXPECT_EQ(m.mic.lost, 0u) << c.name;
    // The 500 * 480 = 240000 samples of the first two cases are 5 s.
    EXPECT_DOUBLE_EQ(s->lost_secs, static_cast<double>(c.lost) / 48000) << c.name;
    RecordingReport report;
    apply_finish_summary(report, *s);
    EXPECT_DOUBLE_EQ(to_json(report)["lostSec"].get<double>(), static_cast<double>(c.lost) / 48000) << c.name;
  }
}

TEST(Faults, OpenInAMissingFolderIsAnIoError) {
  TempDir dir;
  MemoryLogSink log;
  const auto r = open_writer(dir / "missing" / "rec.ogg", log);
  ASSERT_FALSE(r);
  // The folder is not created on the way; the system's own error text is passed on.
  EXPECT_EQ(r.error().kind, CaptureError::Kind::Io);
  EXPECT_EQ(r.error().text(), "No such file or directory");
}

TEST(Faults, NewFilesArePrivate) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "rec.ogg", log);
  const auto perms = std::filesystem::status(dir / "rec.ogg").permissions();
  // Exactly 0600. A file created with the usual 0666 and a umask of 022 would be 0644 and fail
  // here.
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(Faults, FullDiskIsLoggedOnceAndFailsTheFinish) {
  // Linux's /dev/full accepts being opened but answers writes with "no space left". Without it the
  // test fails rather than being skipped.
  if (!std::filesystem::exists("/dev/full")) GTEST_FAIL() << "/dev/full is missing";
  MemoryLogSink log;
  auto mixer = open_writer("/dev/full", log);  // the headers are only buffered
  ASSERT_TRUE(mixer) << mixer.error().text();
  Mixer& m = **mixer;
  const std::size_t n = 10 * 48000;  // more than one full page: the first write to the file happens now
  feed_alternating(m, sine(440, 0.5, n), sine(880, 0.5, n), 480);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "writing the recording failed: No space left on device");
  EXPECT_GT(m.mixed, 6u * 48000);  // the mix goes on; the packets are lost
  // The granule position advances with the mix even for packets that could not be written.
  EXPECT_EQ(m.granule, m.mixed);
  const auto s = finish_recording(m);
  ASSERT_FALSE(s);
  // Finishing returns the write error as its result; it does not log it a second time, as the next
  // check shows.
  EXPECT_EQ(s.error(), "No space left on device");
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Faults, EncodeFailureRetriesTheSameFrame) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "rec.ogg", log);
  Mixer& m = *mixer;
  m.encoder = OpusEncoderHandle{};  // an encoder that answers every frame with an error
  const std::size_t n = 4 * 48000;
  const auto tone = sine(440, 0.5, n);
  feed_alternating(m, tone, {}, 480);
  EXPECT_EQ(m.mixed, 0u);  // nothing encoded, nothing advanced
  EXPECT_EQ(m.granule, 0u);
  EXPECT_EQ(m.mic.start, 0u);  // and the ring was not trimmed
  // The whole 4 s, 192000 samples, wait in the ring because a frame is released only after it has
  // been encoded.
  EXPECT_EQ(m.mic.ring.size(), n);
  // Many pushes meet the same failure, yet only one line is logged.
  ASSERT_EQ(log.lines().size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix; the rest of the
  // line is left open.
  EXPECT_EQ(log.lines()[0].rfind("encoding the recording failed: ", 0), 0u) << log.lines()[0];
  auto broken_finish = finish_recording(m);
  ASSERT_FALSE(broken_finish);
  // A failed finish leaves the mixer open, which is what makes the second attempt below possible.
  EXPECT_FALSE(m.closed);

  // With a working encoder the second finish encodes the waiting samples, 192000 / 960 = 200
  // frames, so the earlier failures cost no audio.
  m.encoder = std::move(*OpusEncoderHandle::create());
  const auto s = finish_recording(m);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->file_secs, 4.0);
  EXPECT_EQ(m.mic.lost, 0u);
  const auto decoded = decode_opus_file(dir / "rec.ogg");
  EXPECT_EQ(decoded.pcm_total, static_cast<std::int64_t>(n));
  EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Faults, ASectionThatThrowsBreaksTheMixer) {
  TempDir dir;
  MemoryLogSink log;
  auto shared = std::make_shared<SharedMixer>(open_or_die(dir / "rec.ogg", log));
  const std::vector<float> chunk(480, 0.25f);
  shared->push(Source::Mic, 0.0, chunk);
  const auto end = shared->with_lock([](Mixer& m) { return m.mic.end; });
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, 480u);
  EXPECT_FALSE(shared->broken());

  // The exception does not reach the caller: with_lock returns an empty result and marks the mixer
  // as broken.
  const auto thrown = shared->with_lock([](Mixer&) -> int { throw std::bad_alloc(); });
  EXPECT_FALSE(thrown);
  EXPECT_TRUE(shared->broken());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("bad_alloc"), std::string::npos) << log.lines()[0];

  shared->push(Source::Mic, 0.01, chunk);  // dropped
  EXPECT_FALSE(shared->with_lock([](Mixer& m) { return m.mic.end; }));
  // A section without a return value also reports whether it ran, here that it did not.
  EXPECT_FALSE(shared->with_lock([](Mixer&) {}));
  EXPECT_EQ(log.lines().size(), 1u);
  shared.reset();  // the destructor still writes what the buffer holds
  // 95 bytes are the two header pages alone. The 480 samples pushed before the failure are half a
  // frame, so they never became a packet.
  EXPECT_EQ(std::filesystem::file_size(dir / "rec.ogg"), 95u);
}

TEST(Faults, APushThatThrowsBreaksTheMixer) {
  TempDir dir;
  MemoryLogSink log;
  SharedMixer shared(open_or_die(dir / "rec.ogg", log));
  const std::vector<float> chunk(480, 0.25f);
  shared.push(Source::Mic, 0.0, chunk);
  // A track whose end lies absurdly far ahead of its ring: placing a chunk there needs a ring of 2^62
  // samples, which cannot be allocated.
  ASSERT_TRUE(shared.with_lock([](Mixer& m) { m.mic.end = std::uint64_t{1} << 62; }));
  // The time base is 0, so this time converts back to about index 2^62, next to the forged end.
  // The chunk therefore does not count as a forward jump and gets as far as growing the ring,
  // where the allocation throws.
  shared.push(Source::Mic, static_cast<double>(std::uint64_t{1} << 62) / 48000.0, chunk);
  EXPECT_TRUE(shared.broken());
  ASSERT_EQ(log.lines().size(), 1u);
  shared.push(Source::System, 0.01, chunk);
  // The mixer as a whole is broken, not just the track that failed: the system chunk and this
  // section are both refused.
  EXPECT_FALSE(shared.with_lock([](Mixer& m) { return m.system.chunks; }));
  EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace
}  // namespace capture
