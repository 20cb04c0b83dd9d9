/*
 * Rebuilds a recording's capture when it stalls or when another device is chosen. watchdog_tick
 * decides under the state lock, marks the recording as rebuilding, and swaps the runs with the
 * lock released. It then locks again and checks that the same recording is still open and not
 * stopping before it stores the new run. The small functions above it hold the decisions, so they
 * depend on their arguments alone.
 */
#include "capture/watchdog.hpp"

#include <algorithm>
#include <string>

#include "capture/capture_core.hpp"
#include "capture/log_text.hpp"
#include "capture/saturating.hpp"
#include "capture/status_snapshot.hpp"

namespace capture {

// The wait doubles and then levels off: attempts 1 to 5 give 1, 2, 4, 8 and 16 seconds, and later
// ones stay at 16.
double rebuild_backoff_secs(std::uint32_t attempts) {
  if (attempts == 0) return 0.0;
  return static_cast<double>(1u << std::min<std::uint32_t>(attempts - 1, 4));
}

// A stall with no rebuild before it is acted on at once. After three attempts, 3.5 seconds since
// the last is still too soon, as 4 are needed.
bool should_rebuild(bool stalled, bool rebuilding, std::uint32_t attempts, std::optional<double> secs_since_rebuild) {
  if (!stalled || rebuilding) return false;
  if (!secs_since_rebuild) return true;
  return *secs_since_rebuild >= rebuild_backoff_secs(attempts);
}

// A request equal to the one in use still counts when the device fell back and a switch is
// pending, so the chosen device can be tried again.
bool device_switch_wanted(const Recording& r) {
  const bool mic = r.microphone && (r.request.mic_uid != r.mic_uid_in_use ||
                                    (r.devices.mic_fell_back && r.mic_switch_pending));
  const bool output = r.system && (r.request.output_uid != r.output_uid_in_use ||
                                   (r.devices.output_fell_back && r.output_switch_pending));
  return mic || output;
}

namespace {

// An empty name is a channel that did not open, not a device: only two real names that differ are a move.
bool moved(const std::string& before, const std::string& after) {
  return !before.empty() && !after.empty() && before != after;
}

const char* flag_text(bool b) { return b ? "true" : "false"; }

}  // namespace

void CaptureCore::watchdog_tick() {
  LogSink& log = *services_.log;
  std::unique_lock lock(state_lock_);
  if (!recording_) return;
  Recording& r = *recording_;
  const Instant now = services_.clock->now();
  // The snapshot comes before the decisions because it also does the stall bookkeeping, which has
  // to go on during a rebuild.
  const StatusFigures figures = status_snapshot(r, /*peek=*/true, services_, now);

  bool switching = false;
  if (device_switch_wanted(r)) {
    if (r.rebuilding || !r.running_since || r.pending_stop) return;
    // Set before the lock is released, this makes other ticks return early instead of starting a
    // second rebuild. A chosen switch doesn't raise restarts or attempts, so it doesn't lengthen
    // the back-off.
    r.rebuilding = true;
    r.mic_switch_pending = false;
    r.output_switch_pending = false;
    log.line("a device was chosen while the meeting was running — rebuilding onto it                  (mic " +
             quoted_id(r.request.mic_uid) + ", output " + quoted_id(r.request.output_uid) + ")");
    switching = true;
  } else {
    std::optional<double> since_rebuild;
    if (r.last_rebuild_at) since_rebuild = seconds_between(*r.last_rebuild_at, now);
    if (!should_rebuild(figures.stalled, r.rebuilding, r.attempts, since_rebuild)) return;
    r.rebuilding = true;
    r.mic_switch_pending = false;
    r.output_switch_pending = false;
    r.restarts = saturating_increment(r.restarts);
    r.attempts = saturating_increment(r.attempts);
    r.last_rebuild_at = now;
    log.line("capture has delivered nothing for " + one_decimal(figures.since_progress) +
             "s — rebuilding it (attempt " + std::to_string(r.restarts) + ")");
  }

  // The old run stops and the new one starts without the state lock, so the commands stay responsive.
  const CaptureRequest request = r.request;
  const std::string old_mic = r.devices.mic;
  const std::string old_output = r.devices.output;
  // Until the new run is stored, r.threads is null and this function owns the old run, so it must
  // stop it itself.
  std::unique_ptr<CaptureRun> old_run = std::move(r.threads);
  // The generation tells this recording from another one opened while the lock is free.
  const std::uint64_t generation = r.generation;
  const std::shared_ptr<SharedMixer> mixer = r.mixer;
  lock.unlock();

  if (old_run) {
    old_run->stop();
    old_run.reset();
  }
  (void)mixer->with_lock([](Mixer& m) { begin_rebase(m); });
  // The old run is stopped and destroyed and the mixer rebased before the new run can push. The
  // local share keeps the mixer alive even if the recording closes meanwhile.
  auto started = services_.backend->start_run(mixer, request);
  auto stop_new_run = [&started] {
    if (started && started->run) started->run->stop();
  };

  lock.lock();
  if (!recording_) {
    lock.unlock();
    log.line("the recording ended while capture was being rebuilt");
    stop_new_run();
    return;
  }
  Recording& now_open = *recording_;
  // The open recording belongs to another meeting, so none of its fields may be touched, not even
  // rebuilding.
  if (now_open.generation != generation) {
    lock.unlock();
    log.line("a replacement capture arrived after its meeting had ended");
    stop_new_run();
    return;
  }
  now_open.rebuilding = false;
  // Moving the time to the end of the rebuild keeps a slow start from using up the back-off.
  now_open.last_rebuild_at = services_.clock->now();
  // Stored even when the start failed, so the same choice doesn't ask for a switch on each tick;
  // the stall path does the retries.
  now_open.mic_uid_in_use = request.mic_uid;
  now_open.output_uid_in_use = request.output_uid;
  if (!started) {
    now_open.last_restart_error = started.error().text();
    log.line("capture would not rebuild: " + one_line(started.error().text()));
    return;
  }
  if (now_open.pending_stop) {
    lock.unlock();
    log.line("a replacement capture arrived after Спри");
    stop_new_run();
    return;
  }
  now_open.threads = std::move(started->run);
  const DevicesInUse& devices = started->devices;
  // After a chosen switch a new device is expected, so only moves during a stall rebuild are
  // counted.
  if (!switching && (moved(old_mic, devices.mic) || moved(old_output, devices.output))) {
    now_open.device_changes = saturating_increment(now_open.device_changes);
    log.line("the devices moved: mic " + one_line(old_mic) + " -> " + one_line(devices.mic) + ", output " +
             one_line(old_output) + " -> " + one_line(devices.output));
  }
  now_open.microphone = started->microphone;
  now_open.system = started->system;
  now_open.devices = devices;
  log.line(std::string("capture rebuilt: mic=") + flag_text(started->microphone) +
           ", system=" + flag_text(started->system));
}

}  // namespace capture
