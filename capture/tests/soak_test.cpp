// A few minutes of recording with everything a real one meets: uneven chunk sizes, the two sources in a
// jittered order, holes, a pause and two rebuilds. Totals must come out exact, and the rings bounded.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>

#include "capture/mixer.hpp"
#include "memory_log_sink.hpp"
#include "opus_decode.hpp"
#include "recorder.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"
#include "tool_runner.hpp"

namespace capture {
namespace {

using namespace capture::testing;

constexpr std::size_t largest_chunk = 1024;
constexpr std::uint64_t ring_bound = 144000 + largest_chunk + 960;

// One capture source as its thread would deliver it: the next time-line sample it will deliver, and the
// device clock that stamps it.
struct SourceState {
  Source source;
  std::array<std::size_t, 4> sizes;
  double frequency;
  std::uint64_t pos = 0;          // time-line sample of the next chunk
  double clock_origin = 0;        // device time at `line_origin`
  std::uint64_t line_origin = 0;
  double paused_shift = 0;        // device seconds that passed in pauses since the clock started
  std::size_t next_size = 0;

  double device_time() const { return clock_origin + (pos - line_origin) / 48000.0 + paused_shift; }
};

class Soak {
 public:
  explicit Soak(Mixer& m) : m_(m) {}

  SourceState mic{Source::Mic, {441, 480, 512, 1024}, 440};
  SourceState sys{Source::System, {1024, 512, 480, 441}, 1250};
  std::uint64_t max_ring = 0;
  double wall = 0;  // seconds since the recording's start

  void push(SourceState& s, std::size_t n, bool expect_ignored = false) {
    const auto chunk = sine(s.frequency, 0.3, n, s.pos);
    const auto chunks_before = track_of(m_, s.source).chunks;
    push_chunk(m_, s.source, s.device_time(), chunk);
    EXPECT_EQ(track_of(m_, s.source).chunks, chunks_before + (expect_ignored ? 0 : 1));
    s.pos += n;
    max_ring = std::max<std::uint64_t>({max_ring, m_.mic.ring.size(), m_.system.ring.size()});
  }

  // Both sources deliver until each reaches `target`, in a jittered order that keeps them within 0.25 s.
  void flow(std::uint64_t target, bool mic_on = true, bool sys_on = true) {
    for (;;) {
      const bool mic_left = mic_on && mic.pos < target;
      const bool sys_left = sys_on && sys.pos < target;
      if (!mic_left && !sys_left) break;
      bool take_mic = mic_left && (!sys_left || rng_() % 2 == 0);
      if (mic_left && sys_left) {
        if (mic.pos > sys.pos + 12000) take_mic = false;
        if (sys.pos > mic.pos + 12000) take_mic = true;
      }
      SourceState& s = take_mic ? mic : sys;
      const std::size_t n = std::min<std::uint64_t>(s.sizes[s.next_size++ % 4], target - s.pos);
      push(s, n);
    }
    wall = std::max(mic.pos, sys.pos) / 48000.0 + paused_total_;
  }

  void hole(SourceState& s, std::uint64_t samples) { s.pos += samples; }

  // Pause at the current wall time; the devices run on for `secs`, their chunks ignored; then resume.
  void pause(double secs) {
    mark_pause(m_, wall);
    for (SourceState* s : {&mic, &sys}) {
      const std::uint64_t resume_at = s->pos;
      for (std::uint64_t done = 0; done < static_cast<std::uint64_t>(secs * 48000); done += 480) push(*s, 480, true);
      s->pos = resume_at;
      s->paused_shift += secs;
    }
    wall += secs;
    paused_total_ += secs;
    mark_resume(m_, wall);
  }

  // A capture rebuild: the new streams' clocks start at `origin` and land on the longer track.
  void rebuild(double origin) {
    begin_rebase(m_);
    const std::uint64_t longer = std::max(mic.pos, sys.pos);
    for (SourceState* s : {&mic, &sys}) {
      s->pos = longer;
      s->line_origin = longer;
      s->clock_origin = origin;
      s->paused_shift = 0;
    }
  }

 private:
  Mixer& m_;
  std::mt19937 rng_{20240611};
  double paused_total_ = 0;
};

TEST(Soak, ThreeMinutesWithHolesPausesAndRebuilds) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "soak.ogg", log);
  Mixer& m = *mixer;
  Soak soak(m);
  constexpr std::uint64_t s = 48000;
  soak.flow(20 * s);
  soak.hole(soak.mic, s / 2);     // the microphone loses half a second
  soak.flow(40 * s);
  soak.pause(10.0);
  soak.flow(70 * s);
  soak.hole(soak.sys, s);         // the system sound loses a second
  soak.flow(100 * s);
  soak.rebuild(0.3);
  soak.flow(140 * s - s / 4);
  soak.flow(140 * s, false, true);  // the microphone stalls for the last quarter second before a rebuild
  soak.rebuild(1.7);
  soak.flow(180 * s);

  const auto summary = finish_recording(m);
  ASSERT_TRUE(summary) << summary.error();
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(summary->file_secs, 180.0);
  EXPECT_EQ(m.mic.lost, s / 2 + s / 4);
  EXPECT_EQ(m.system.lost, s);
  EXPECT_EQ(summary->lost_secs, 1.0);
  EXPECT_EQ(summary->mic_secs, 180.0);
  EXPECT_EQ(summary->sys_secs, 180.0);
  EXPECT_EQ(m.mic.end, 180 * s);
  EXPECT_EQ(m.system.end, 180 * s);
  EXPECT_LE(soak.max_ring, ring_bound);
  EXPECT_GT(soak.max_ring, 0u);

  const auto decoded = decode_opus_file(dir / "soak.ogg");
  ASSERT_TRUE(decoded.opened());
  EXPECT_EQ(decoded.pcm_total, static_cast<std::int64_t>(180 * s));
  EXPECT_EQ(decoded.frames(), 180 * s);
  const auto dec = opusdec_to_float(dir / "soak.ogg", dir / "soak.raw");
  ASSERT_EQ(dec.run.exit_code, 0) << dec.run.output;
  EXPECT_EQ(dec.pcm.size(), 2 * 180 * s);
  const auto info = opusinfo(dir / "soak.ogg");
  EXPECT_TRUE(unexpected_opusinfo_lines(info.output).empty()) << info.output;
}

}  // namespace
}  // namespace capture
