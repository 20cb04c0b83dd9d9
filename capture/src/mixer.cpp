/*
 * Places timed chunks of microphone and system sound on one time line and writes them as a stereo
 * Opus recording, microphone left, system sound right. push_chunk turns a chunk's time into a
 * sample index, stores it in the source's track and lets mix_and_encode encode the frames that are
 * due. Pauses and rebases shift how later times map to indexes. finish_recording drains the rest
 * and closes the Mixer to further chunks. No lock is taken here, so calls on one Mixer must not
 * overlap.
 */
#include "capture/mixer.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <system_error>
#include <utility>

#include "capture/saturating.hpp"

namespace capture {
namespace {

float largest_magnitude(std::span<const float> samples) {
  float peak = 0;
  for (const float x : samples) {
    if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
  }
  return peak;
}

// The first encode or write failure of a recording gets one line: capture drops these errors, and the
// report alone would look complete.
void note_output_failure(Mixer& m, std::string_view what, const std::string& text) {
  if (m.logged_output_failure) return;
  m.logged_output_failure = true;
  m.log->line(std::string(what) + " failed: " + text);
}

// Fills one channel of the interleaved frame with the track's samples mixed … mixed + 959; a sample
// outside the ring reads 0.0 (the frame starts zeroed).
void fill_channel(const Track& t, std::uint64_t first, float* channel) {
  const std::uint64_t ring_end = t.start + t.ring.size();
  const std::uint64_t from = std::max(first, t.start);
  const std::uint64_t to = std::min(first + frame_samples, ring_end);
  if (from >= to) return;
  // The stride of 2 leaves the other channel alone. With first at 960, a track that starts at 1200
  // and holds 2000 samples fills frame positions 240 to 959 from the front of its ring.
  t.ring.copy_out(static_cast<std::size_t>(from - t.start), static_cast<std::size_t>(to - from),
                  channel + 2 * (from - first), 2);
}

// Drops samples already mixed. start moves with the front of the ring, so that start plus an
// offset stays the sample's index; an empty ring restarts at mixed.
void trim(Track& t, std::uint64_t mixed) {
  if (t.start < mixed) {
    const std::uint64_t n = std::min<std::uint64_t>(mixed - t.start, t.ring.size());
    t.ring.pop_front(static_cast<std::size_t>(n));
    t.start += n;
  }
  if (t.ring.empty()) t.start = mixed;
}

float level_db(double value) {
  // Written negated so that NaN gets the floor too; 0.1 gives -20 dB.
  if (!(value > 1e-9)) return -120.0f;
  return 20.0f * std::log10(static_cast<float>(value));
}

}  // namespace

Track& track_of(Mixer& m, Source source) { return source == Source::Mic ? m.mic : m.system; }

std::expected<std::unique_ptr<Mixer>, CaptureError> open_writer(const std::filesystem::path& path, LogSink& log) {
  auto file = BufferedFile::create(path);
  if (!file) return std::unexpected(CaptureError::io(file.error()));
  auto encoder = OpusEncoderHandle::create();
  if (!encoder) return std::unexpected(encoder.error());
  OggOpusWriter writer(std::move(*file));
  if (auto r = writer.write_headers(); !r) return std::unexpected(CaptureError::io(r.error()));
  auto mixer = std::make_unique<Mixer>();
  mixer->writer = std::move(writer);
  mixer->path = path;
  mixer->encoder = std::move(*encoder);
  // Only a pointer is kept: the log has to outlive the mixer.
  mixer->log = &log;
  return mixer;
}

void push_chunk(Mixer& m, Source source, double t, std::span<const float> mono) {
  if (m.closed || mono.empty() || m.paused_at) return;
  if (!std::isfinite(t)) return;  // no place on the time line, and no time base to take from it
  const std::uint64_t larger_end = std::max(m.mic.end, m.system.end);
  if (m.rebase) {
    m.rebase = false;
    m.time_base = t;
    // The first chunk after a rebase continues at the longer track's end: with 10 s recorded the
    // offset is -10, so this chunk gets rel 10, and earlier pause offsets no longer count.
    m.time_offset = -static_cast<double>(larger_end) / sample_rate;
  } else if (!m.time_base) {
    m.time_base = t;
  }
  const double rel = t - *m.time_base - m.time_offset;
  if (!std::isfinite(rel) || rel < 0) return;
  const std::uint64_t index = round_to_u64(rel * static_cast<double>(sample_rate));
  // min keeps the unsigned difference at 0 for an index inside the recording, where a plain
  // subtraction would wrap.
  if (index - std::min(index, larger_end) > max_jump_samples) {
    bool& logged = source == Source::Mic ? m.logged_mic_jump : m.logged_system_jump;
    if (!logged) {
      logged = true;
      char text[160];
      std::snprintf(text, sizeof text, "dropped a %s chunk placed %.3f s beyond the end of the recording",
                    source == Source::Mic ? "microphone" : "system sound",
                    static_cast<double>(index - larger_end) / sample_rate);
      m.log->line(text);
    }
    // The audio is gone, and the report and the page's coverage check must see it. The track's end stays:
    // a source whose chunks are all dropped records nothing, and must not look live to the status.
    track_drop(track_of(m, source), mono.size());
    return;
  }
  m.held_peak = std::max(m.held_peak, largest_magnitude(mono));
  track_push(track_of(m, source), index, mono);
  (void)mix_and_encode(m, false);  // a failure is logged once; the next push tries the same frame again
}

std::expected<void, std::string> mix_and_encode(Mixer& m, bool flush) {
  const std::uint64_t larger_end = std::max(m.mic.end, m.system.end);
  std::uint64_t target;
  if (flush) {
    target = larger_end;
  } else {
    // The shorter track, less mix_lag_samples, sets the pace; once the longer one is further ahead
    // than max_lag_samples allows, mixing goes on and the missing side reads as silence.
    target = std::max(saturating_sub(std::min(m.mic.end, m.system.end), mix_lag_samples),
                      saturating_sub(larger_end, max_lag_samples));
  }
  // From mixed 960 with target 2000, one frame brings mixed to 1920 and the loop stops; a flush
  // adds a last frame, padded with zeros, up to 2880.
  while (saturating_add(m.mixed, frame_samples) <= target || (flush && m.mixed < target)) {
    m.frame.fill(0.0f);
    fill_channel(m.mic, m.mixed, m.frame.data());
    fill_channel(m.system, m.mixed, m.frame.data() + 1);
    auto length = m.encoder.encode(m.frame, m.packet);
    if (!length) {
      note_output_failure(m, "encoding the recording", length.error());
      return std::unexpected(length.error());
    }
    // Moved on only after a successful encode, so a frame that failed to encode keeps its place.
    m.mixed = saturating_add(m.mixed, frame_samples);
    m.granule = saturating_add(m.granule, frame_samples);
    if (auto r = m.writer.write_audio_packet({m.packet.data(), *length}, m.granule); !r) {
      note_output_failure(m, "writing the recording", r.error());
      return r;
    }
  }
  trim(m.mic, m.mixed);
  trim(m.system, m.mixed);
  return {};
}

std::expected<FinishSummary, std::string> finish_recording(Mixer& m) {
  m.paused_at.reset();
  if (auto r = mix_and_encode(m, true); !r) return std::unexpected(r.error());
  if (auto r = m.writer.write_end_of_stream(m.granule); !r) {
    note_output_failure(m, "writing the recording", r.error());
    return std::unexpected(r.error());
  }
  // Read before the loop below moves the ends to mixed: the summary reports where each source
  // stopped, not the padded length.
  const std::uint64_t mic_end = m.mic.end;
  const std::uint64_t system_end = m.system.end;
  for (Track* t : {&m.mic, &m.system}) {
    // A source without chunks gets no hole. An end of 2000 with mixed at 2880 counts 880 samples.
    if (t->chunks > 0 && t->end < m.mixed) {
      track_count_hole(*t, m.mixed - t->end);
      t->end = m.mixed;
    }
  }
  m.closed = true;
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(m.path, ec);

  FinishSummary s;
  s.path = m.path;
  s.bytes = ec ? 0 : static_cast<std::uint64_t>(size);
  s.file_secs = static_cast<double>(m.granule) / sample_rate;
  s.lost_secs = static_cast<double>(std::max(m.mic.lost, m.system.lost)) / sample_rate;
  s.longest_gap_secs = static_cast<double>(m.longest_gap) / sample_rate;
  s.mic_secs = static_cast<double>(mic_end) / sample_rate;
  s.sys_secs = static_cast<double>(system_end) / sample_rate;
  s.mic_chunks = m.mic.chunks;
  s.sys_chunks = m.system.chunks;
  s.gaps = m.gaps;
  const auto mean = [](const Track& t) {
    return t.sample_count == 0 ? 0.0 : std::sqrt(t.sum_squares / static_cast<double>(t.sample_count));
  };
  s.mic_mean_db = level_db(mean(m.mic));
  s.mic_peak_db = level_db(m.mic.peak);
  s.sys_mean_db = level_db(mean(m.system));
  s.sys_peak_db = level_db(m.system.peak);
  return s;
}

void mark_pause(Mixer& m, double secs_since_start) {
  if (!m.paused_at) m.paused_at = secs_since_start;
}

void mark_resume(Mixer& m, double secs_since_start) {
  const std::optional<double> paused_at = std::exchange(m.paused_at, std::nullopt);
  // Paused from 10 to 25 s with a time base of 0, the offset grows by 15, so a chunk at 25 s lands
  // at 10 s, where the recording left off.
  if (paused_at && secs_since_start > *paused_at) m.time_offset += secs_since_start - *paused_at;
}

void begin_rebase(Mixer& m) {
  m.rebase = true;
  reset_level_meter(m.mic);
  reset_level_meter(m.system);
}

}  // namespace capture
