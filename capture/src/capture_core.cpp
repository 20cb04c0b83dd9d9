#include "capture/capture_core.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "capture/log_text.hpp"
#include "capture/meeting_apps.hpp"
#include "capture/mixer.hpp"
#include "capture/saturating.hpp"
#include "capture/status_snapshot.hpp"
#include "capture/utf8_text.hpp"

namespace capture {
namespace {

constexpr auto watchdog_period = std::chrono::milliseconds(500);

std::optional<std::string> absent_if_empty(const std::optional<std::string>& s) {
  if (s && s->empty()) return std::nullopt;
  return s;
}

// A meeting id names the file only when it stays one name inside the recordings folder.
bool names_a_file(const std::optional<std::string>& id) {
  return id && !id->empty() && id->find_first_of("/\\:") == std::string::npos;
}

// "." and ".." would name the folder itself or its parent, and POSIX cuts a path at a NUL, so the cut name
// could overwrite another recording: such an id is refused before anything is created.
bool refused_id(const std::optional<std::string>& id) {
  return id && (*id == "." || *id == ".." || id->find('\0') != std::string::npos);
}

CaptureError system_io_error(int error) { return CaptureError::io(std::strerror(error)); }

// The recording's mixer, shared with its capture threads, the status and the watchdog. The path stays
// claimed until the file is finished or the last share is gone, so no second writer can open it meanwhile.
std::shared_ptr<SharedMixer> share_mixer(std::unique_ptr<Mixer> mixer, std::shared_ptr<FileClaim> claim,
                                         std::shared_ptr<LogSink> log) {
  return std::shared_ptr<SharedMixer>(new SharedMixer(std::move(mixer)),
                                      [claim = std::move(claim), log = std::move(log)](SharedMixer* shared) {
                                        delete shared;  // closes the file when it was never finished
                                        claim->release();
                                      });
}

// Finishes the file under the mixer's lock; a finished file is free for a new recording at once, even while
// a stale share of its mixer is still held (a watchdog rebuild, say).
std::expected<FinishSummary, CaptureError> finish_file(Recording& r) {
  auto finished = r.mixer->with_lock([](Mixer& m) { return finish_recording(m); });
  if (!finished) return std::unexpected(CaptureError::mixer_poisoned());
  if (!*finished) return std::unexpected(CaptureError::io(finished->error()));
  if (r.file_claim) r.file_claim->release();
  return std::move(**finished);
}

}  // namespace

CaptureCore::CaptureCore(CoreServices services)
    : services_(std::move(services)), open_files_(std::make_shared<OpenFiles>()) {
  if (!services_.log) services_.log = std::shared_ptr<LogSink>(&stderr_log_sink(), [](LogSink*) {});
}

CaptureCore::~CaptureCore() { shutdown(); }

std::expected<std::filesystem::path, CaptureError> CaptureCore::recordings_dir() {
  if (!services_.app_data_dir) return std::unexpected(CaptureError::io("no application data folder is known"));
  auto base = services_.app_data_dir();
  if (!base) return std::unexpected(CaptureError::io(base.error()));
  const std::filesystem::path dir = *base / "recordings";
  // Each missing folder is made private to the user; existing ones are left as they are.
  std::filesystem::path prefix;
  for (const auto& part : dir) {
    prefix /= part;
    if (prefix == prefix.root_path()) continue;
    if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_io_error(errno));
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(system_io_error(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_io_error(ENOTDIR));
  return dir;
}

std::expected<CaptureStarted, CaptureError> CaptureCore::start_capture(const StartRequest& start) {
  std::lock_guard lock(state_lock_);
  if (recording_) return std::unexpected(CaptureError::already_open());
  if (!start.microphone && !start.system) return std::unexpected(CaptureError::both_channels_off());
  if (refused_id(start.meeting_id)) {
    return std::unexpected(CaptureError{CaptureError::Kind::Command, "the meeting id cannot name a recording file"});
  }
  auto dir = recordings_dir();
  if (!dir) return std::unexpected(dir.error());

  const std::uint64_t started_at_ms = services_.clock->now_ms();
  const std::string stem = names_a_file(start.meeting_id) ? *start.meeting_id : std::to_string(started_at_ms);
  const std::filesystem::path path = *dir / (stem + ".ogg");

  const std::optional<std::uint64_t> claimed = open_files_->claim(path);
  if (!claimed) return std::unexpected(CaptureError::already_open());
  auto claim = std::make_shared<FileClaim>(open_files_, path, *claimed);
  auto writer = open_writer(path, *services_.log);
  if (!writer) return std::unexpected(writer.error());
  std::shared_ptr<SharedMixer> mixer = share_mixer(std::move(*writer), claim, services_.log);

  CaptureRequest request;
  request.source_id = start.source_id;
  request.mic_uid = absent_if_empty(start.mic_uid);
  request.output_uid = absent_if_empty(start.output_uid);
  request.microphone = start.microphone;
  request.system = start.system;

  // A failed start releases the mixer, which closes the file and leaves it where it is.
  auto started = services_.backend->start_run(mixer, request);
  if (!started) return std::unexpected(started.error());

  const Instant now = services_.clock->now();
  Recording r;
  r.path_text = path_text(path);
  r.source = start.source_id.value_or("system");
  r.devices = started->devices;
  r.threads = std::move(started->run);
  r.request = request;
  r.mic_uid_in_use = request.mic_uid;
  r.output_uid_in_use = request.output_uid;
  r.meeting_id = start.meeting_id;
  r.started = now;
  r.progress_at = now;
  r.mic_progress_at = now;
  r.system_progress_at = now;
  r.running_since = now;
  r.mixer = std::move(mixer);
  r.playing = std::make_shared<PlayingCheck>();
  r.generation = next_generation_++;
  r.file_claim = std::move(claim);
  r.figure_note = std::make_shared<FigureNote>();
  r.figure_note->log = services_.log.get();
  r.started_at_ms = started_at_ms;
  r.microphone = started->microphone;
  r.system = started->system;
  recording_ = std::move(r);

  CaptureStarted answer;
  answer.path = path;
  answer.devices = started->devices;
  answer.microphone = started->microphone;
  answer.system = started->system;
  return answer;
}

std::expected<RecordingReport, CaptureError> CaptureCore::stop_capture() {
  std::optional<Recording> taken;
  {
    std::lock_guard lock(state_lock_);
    if (!recording_) return std::unexpected(CaptureError::nothing_recording());
    taken = std::exchange(recording_, std::nullopt);
  }
  Recording& r = *taken;
  if (r.threads) r.threads->stop();
  const Instant now = services_.clock->now();
  if (r.running_since) {
    r.active_secs += seconds_between(*r.running_since, now);
    r.running_since.reset();
  }
  end_stall(r, now);

  auto finished = finish_file(r);
  if (!finished) return std::unexpected(finished.error());
  const FinishSummary& summary = *finished;

  RecordingReport report;
  apply_finish_summary(report, summary);
  report.wall_clock_sec = r.active_secs;
  report.paused_sec = r.paused_secs;
  report.pauses = r.pauses;
  report.stalls = r.stalls;
  report.restarts = r.restarts;
  report.restarts_recovered = r.restarts_recovered;
  report.device_changes = r.device_changes;
  report.last_restart_error = r.last_restart_error.value_or("");
  report.source = r.source;
  report.microphone = r.microphone;
  report.system = r.system;
  report.figure_note = r.figure_note;
  return report;
}

std::expected<void, CaptureError> CaptureCore::pause_capture() {
  std::lock_guard lock(state_lock_);
  if (!recording_) return std::unexpected(CaptureError::nothing_recording());
  Recording& r = *recording_;
  if (!r.running_since) return {};
  const Instant now = services_.clock->now();
  r.active_secs += seconds_between(*r.running_since, now);
  r.running_since.reset();
  r.pauses = saturating_increment(r.pauses);
  r.paused_since = now;
  const double since_start = seconds_between(r.started, now);
  (void)r.mixer->with_lock([since_start](Mixer& m) { mark_pause(m, since_start); });
  return {};
}

std::expected<void, CaptureError> CaptureCore::resume_capture() {
  std::lock_guard lock(state_lock_);
  if (!recording_) return std::unexpected(CaptureError::nothing_recording());
  Recording& r = *recording_;
  if (r.running_since) return {};
  // After the tray's stop nothing is captured any more: a new running interval would count time in which
  // nothing was recorded, and the page would take a complete recording for a truncated one.
  if (r.pending_stop) return {};
  const Instant now = services_.clock->now();
  if (r.paused_since) {
    r.paused_secs += seconds_between(*r.paused_since, now);
    r.paused_since.reset();
  }
  const double since_start = seconds_between(r.started, now);
  (void)r.mixer->with_lock([since_start](Mixer& m) { mark_resume(m, since_start); });
  r.running_since = now;
  r.progress_at = now;
  return {};
}

CaptureStatus CaptureCore::capture_status() {
  std::lock_guard lock(state_lock_);
  CaptureStatus status;
  if (!recording_) {
    status.recovering = true;
    return status;
  }
  Recording& r = *recording_;
  const Instant now = services_.clock->now();
  const StatusFigures f = status_snapshot(r, /*peek=*/false, services_, now);
  status.recording = !r.pending_stop;
  status.paused = !r.running_since;
  status.elapsed_sec = recording_elapsed(r, now);
  status.written_sec = f.written_secs;
  status.level = f.level;
  status.stalled = f.stalled;
  status.recovering = f.recent;
  status.pending_stop = r.pending_stop;
  status.sources = f.liveness;
  status.devices = r.devices;
  status.meeting_id = r.meeting_id;
  status.started_at = r.started_at_ms;
  status.path = std::filesystem::path(r.path_text);
  status.figure_note = r.figure_note;
  return status;
}

std::expected<bool, CaptureError> CaptureCore::choose_device(std::string_view which, std::optional<std::string> uid) {
  uid = absent_if_empty(uid);
  std::lock_guard lock(state_lock_);
  if (!recording_) return false;
  Recording& r = *recording_;
  if (which == "mic") {
    r.request.mic_uid = uid;
    r.mic_switch_pending = r.microphone && (uid != r.mic_uid_in_use || r.devices.mic_fell_back);
  } else if (which == "output") {
    r.request.output_uid = uid;
    r.output_switch_pending = r.system && (uid != r.output_uid_in_use || r.devices.output_fell_back);
  } else {
    return std::unexpected(CaptureError::no_such_device(which));
  }
  return true;
}

DeviceLists CaptureCore::list_devices() const { return {}; }

std::expected<std::vector<CaptureSource>, CaptureError> CaptureCore::list_sources() {
  return list_audio_sessions(*services_.backend, services_.own_pid);
}

void CaptureCore::discard_local(const std::filesystem::path& path) {
  // unlink(2), not std::filesystem::remove: a folder is never removed, and a link goes without its target.
  (void)::unlink(path.c_str());
}

bool CaptureCore::is_recording() {
  std::lock_guard lock(state_lock_);
  return recording_.has_value();
}

void CaptureCore::request_tray_stop() {
  std::lock_guard lock(state_lock_);
  if (!recording_ || recording_->pending_stop) return;
  Recording& r = *recording_;
  // The threads never take the state lock, so joining them here cannot deadlock; the handle stays.
  if (r.threads) r.threads->stop();
  const Instant now = services_.clock->now();
  if (r.running_since) {
    r.active_secs += seconds_between(*r.running_since, now);
    r.running_since.reset();
  }
  (void)r.mixer->with_lock([](Mixer& m) { m.closed = true; });
  r.paused_since.reset();
  r.pending_stop = true;
}

std::expected<void, std::string> CaptureCore::start_watchdog() {
  // Under the watchdog's lock, so a shutdown cannot slip in between and leave a thread nobody joins.
  std::lock_guard guard(watchdog_lock_);
  if (shut_down_) return std::unexpected(std::string("the capture core has shut down"));
  if (watchdog_.joinable()) return {};
  if (!services_.spawn) return std::unexpected(std::string("no way to start threads"));
  auto thread = services_.spawn("ulvo-capture-watchdog", [this] { watchdog_main(); });
  if (!thread) return std::unexpected(thread.error());
  watchdog_ = std::move(*thread);
  return {};
}

void CaptureCore::watchdog_main() {
  std::unique_lock lock(watchdog_lock_);
  while (!watchdog_stopping_) {
    if (watchdog_wake_.wait_for(lock, watchdog_period, [this] { return watchdog_stopping_; })) break;
    lock.unlock();
    watchdog_tick();
    lock.lock();
  }
}

void CaptureCore::shutdown() {
  {
    std::lock_guard lock(watchdog_lock_);
    if (shut_down_) return;
    shut_down_ = true;
    watchdog_stopping_ = true;
  }
  watchdog_wake_.notify_all();
  if (watchdog_.joinable()) {
    if (watchdog_.get_id() == std::this_thread::get_id()) {
      watchdog_.detach();
    } else {
      watchdog_.join();
    }
  }

  // A recording still open at exit (a log-out's SIGTERM, say) is finished, so its last pages are not lost.
  std::optional<Recording> open;
  {
    std::lock_guard lock(state_lock_);
    open = std::exchange(recording_, std::nullopt);
  }
  if (!open) return;
  if (open->threads) open->threads->stop();
  if (auto finished = finish_file(*open)) {
    services_.log->line("the recording was finished at exit: " + one_line(open->path_text));
  } else {
    services_.log->line("the recording could not be finished at exit: " + one_line(finished.error().text()));
  }
}

}  // namespace capture
