/*
 * Turns the mixer's sample counts and the recording's bookkeeping into status figures, and updates
 * that bookkeeping on the way. read_mixer copies what is needed under the mixer's lock, and
 * status_snapshot compares the copy with the ends and times it saw last. Progress closes a stall
 * and settles rebuild attempts; too long without it latches a stall. Each snapshot therefore
 * changes the Recording, and the watchdog takes its own with the state lock held.
 */
#include "capture/status_snapshot.hpp"

#include <algorithm>
#include <exception>

#include "capture/meeting_apps.hpp"
#include "capture/saturating.hpp"
#include "capture/track.hpp"

namespace capture {
namespace {

constexpr double progress_step_secs = 0.05;
constexpr double stall_after_secs = 3.0;
constexpr double live_within_secs = 3.0;
constexpr double recent_within_secs = 20.0;
constexpr double mic_silent_after_secs = 30.0;
constexpr double sys_silent_after_secs = 300.0;
constexpr std::uint64_t playing_check_every_ms = 5000;
constexpr float peak_decay = 0.55f;

// What the snapshot reads of the mixer in one short hold of its lock.
struct MixerReading {
  std::uint64_t mic_end = 0;
  std::uint64_t system_end = 0;
  std::uint64_t mic_sound_end = 0;
  std::uint64_t system_sound_end = 0;
  TrackLevel mic_level{-120.0f, -120.0f, 0};
  float held_peak = 0;
};

// A broken mixer tells nothing new: the ends stay where they were last seen and the level is 0, so the page
// sees a stall, which is the truth, and no silent or faint flag is guessed.
std::optional<MixerReading> read_mixer(Recording& recording, bool peek) {
  if (!recording.mixer) return std::nullopt;
  auto read = recording.mixer->with_lock([peek](Mixer& m) {
    MixerReading r;
    r.mic_end = m.mic.end;
    r.system_end = m.system.end;
    r.mic_sound_end = m.mic.last_sound_end;
    r.system_sound_end = m.system.last_sound_end;
    r.mic_level = track_level(m.mic);
    r.held_peak = m.held_peak;
    // Each reading that is not a peek lowers the held peak for the next one: 0.8 becomes 0.44. A
    // peek leaves it alone, so the watchdog's ticks don't make the shown level fall faster.
    if (!peek) m.held_peak = peak_decay * r.held_peak;
    return r;
  });
  if (!read) return std::nullopt;
  return *read;
}

// Starts "ulvo-playing" when the check is stale and no other one runs. The thread holds shares of the check
// and of the backend, so it may outlive the recording and the core.
void refresh_playing_check(Recording& recording, const CoreServices& services) {
  const std::shared_ptr<PlayingCheck> check = recording.playing;
  if (!check || !services.backend) return;
  const std::uint64_t now_ms = services.clock->now_ms();
  const std::uint64_t refreshed = check->refreshed_at_ms.load();
  // Zero means that no check has finished yet. A check that throws doesn't store a new time, so
  // the answer stays stale and a later snapshot may try again.
  const bool stale = refreshed == 0 || saturating_sub(now_ms, refreshed) >= playing_check_every_ms;
  if (!stale) return;
  bool expected = false;
  // Only the caller that turns the flag from false to true goes on, so two snapshots can't both
  // start a check.
  if (!check->refreshing.compare_exchange_strong(expected, true)) return;
  auto body = [check, backend = services.backend, clock = services.clock, own_pid = services.own_pid] {
    try {
      check->playing.store(refresh_playing_sessions(*backend, own_pid));
      check->refreshed_at_ms.store(clock->now_ms());
    } catch (...) {
    }
    check->refreshing.store(false);
  };
  std::expected<std::thread, std::string> thread = std::unexpected(std::string("no way to start threads"));
  if (services.spawn) {
    try {
      thread = services.spawn("ulvo-playing", std::move(body));
    } catch (...) {
    }
  }
  // No thread will run the body to clear the flag, so it is cleared here; otherwise no later check
  // could start.
  if (!thread) {
    check->refreshing.store(false);
    return;
  }
  if (thread->joinable()) thread->detach();
}

}  // namespace

// Active time is the sum banked in active_secs plus the stretch now running; while running_since
// is empty the figure stands still.
double recording_elapsed(const Recording& recording, Instant now) {
  double elapsed = recording.active_secs;
  if (recording.running_since) elapsed += seconds_between(*recording.running_since, now);
  return elapsed;
}

// Closes a latched stall and records its length in the mixer, in samples. The gap is active time
// since the last progress, so paused time doesn't lengthen it. A broken mixer gets no gap, but the
// latch is cleared all the same.
void end_stall(Recording& recording, Instant now) {
  if (!recording.stall_latched) return;
  recording.stall_latched = false;
  const double now_active = recording_elapsed(recording, now);
  if (!recording.mixer) return;
  const double gap = std::max(now_active - recording.active_at_progress, 0.0);
  (void)recording.mixer->with_lock([gap](Mixer& m) {
    if (!(gap > 0)) return;
    m.longest_gap = std::max(m.longest_gap, round_to_u64(gap * static_cast<double>(sample_rate)));
    m.gaps = saturating_increment(m.gaps);
  });
}

StatusFigures status_snapshot(Recording& recording, bool peek, const CoreServices& services) {
  return status_snapshot(recording, peek, services, services.clock->now());
}

StatusFigures status_snapshot(Recording& r, bool peek, const CoreServices& services, Instant now) {
  const std::optional<MixerReading> reading = read_mixer(r, peek);
  MixerReading m;
  if (reading) {
    m = *reading;
  } else {
    m.mic_end = r.mic_end_seen;
    m.system_end = r.system_end_seen;
  }

  StatusFigures f;
  // The further end counts, so one source that still delivers is enough for progress, and a stall
  // means that neither does.
  f.written_secs = reading ? static_cast<double>(std::max(m.mic_end, m.system_end)) / sample_rate
                           : r.last_written_secs;

  // last_written_secs moves only when the step is passed, so small advances add up: from 10.00, an
  // end at 10.03 is not progress yet, but 10.06 is.
  if (f.written_secs > r.last_written_secs + progress_step_secs) {
    r.last_written_secs = f.written_secs;
    // This must come before active_at_progress is moved, because end_stall measures the gap from
    // the old value.
    end_stall(r, now);
    r.progress_at = now;
    r.active_at_progress = recording_elapsed(r, now);
    // The first progress after one or more rebuild attempts counts as one recovery, and zero
    // attempts puts the watchdog's back-off at its start again.
    if (r.attempts != 0) {
      r.restarts_recovered = saturating_increment(r.restarts_recovered);
      r.attempts = 0;
    }
  }
  f.since_progress = seconds_between(r.progress_at, now);

  // While paused or about to stop, missing audio is expected: no stall is latched and each open
  // source counts as live.
  const bool held = !r.running_since || r.pending_stop;
  if (!held) {
    f.stalled = f.since_progress > stall_after_secs;
    // The latch counts a stall once, however many snapshots see it before progress returns.
    if (f.stalled && !r.stall_latched) {
      r.stall_latched = true;
      r.stalls = saturating_increment(r.stalls);
    }
  }

  if (m.mic_end > r.mic_end_seen) {
    r.mic_end_seen = m.mic_end;
    r.mic_progress_at = now;
  }
  if (m.system_end > r.system_end_seen) {
    r.system_end_seen = m.system_end;
    r.system_progress_at = now;
  }

  SourceLiveness& live = f.liveness;
  live.mic = r.microphone;
  live.sys = r.system;
  live.mic_live = r.microphone && (held || seconds_between(r.mic_progress_at, now) <= live_within_secs);
  live.sys_live = r.system && (held || seconds_between(r.system_progress_at, now) <= live_within_secs);
  if (reading && !held) {
    live.mic_silent = live.mic_live &&
                      static_cast<double>(saturating_sub(m.mic_end, m.mic_sound_end)) / sample_rate >
                          mic_silent_after_secs;
    // Zeros alone can mean that nothing is playing, so silence is reported only if the stored
    // check says that something is. One sound from the system source rules this out.
    const bool sys_zeros_only = r.system && live.sys_live && m.system_sound_end == 0 &&
                                static_cast<double>(m.system_end) / sample_rate > sys_silent_after_secs;
    if (sys_zeros_only) {
      // The answer of a check started now comes later; this snapshot uses the one stored.
      refresh_playing_check(r, services);
      live.sys_silent = r.playing && r.playing->playing.load();
    }
    // A level of -120 stands for no measurement, so it is not faint, and ten counted windows are
    // needed before the level is believed.
    live.mic_faint = live.mic_live && !live.mic_silent && m.mic_level.level > -119.0f &&
                     m.mic_level.level < -21.0f && m.mic_level.counted >= 10;
  }

  f.recent = f.since_progress < recent_within_secs;
  f.level = static_cast<double>(std::min(m.held_peak, 1.0f));
  return f;
}

}  // namespace capture
