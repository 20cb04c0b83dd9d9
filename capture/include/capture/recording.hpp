#pragma once
// The open recording: everything the commands, the status and the watchdog need to know about it. It lives
// inside the core's state, behind the state lock; the capture threads never see it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "capture/audio_backend.hpp"
#include "capture/open_files.hpp"
#include "capture/records.hpp"
#include "capture/shared_mixer.hpp"

namespace capture {

using Instant = std::chrono::steady_clock::time_point;

// The background check whether any application plays on the default output. Shared with the short-lived
// "ulvo-playing" thread, which may outlive the recording.
struct PlayingCheck {
  std::atomic<std::uint64_t> refreshed_at_ms{0};  // 0 = never
  std::atomic<bool> playing{false};
  std::atomic<bool> refreshing{false};  // false -> true by compare-exchange: one check at a time
};

struct Recording {
  std::string path_text;
  std::string source;  // the sourceId as given, else "system"
  DevicesInUse devices;
  std::unique_ptr<CaptureRun> threads;
  CaptureRequest request;
  std::optional<std::string> mic_uid_in_use;
  std::optional<std::string> output_uid_in_use;
  std::optional<std::string> last_restart_error;
  std::optional<Instant> last_rebuild_at;
  std::uint32_t stalls = 0;
  std::uint32_t restarts = 0;
  std::uint32_t restarts_recovered = 0;
  std::uint32_t attempts = 0;
  std::uint32_t device_changes = 0;
  std::optional<std::string> meeting_id;
  Instant started{};
  Instant progress_at{};
  Instant mic_progress_at{};
  Instant system_progress_at{};
  std::optional<Instant> running_since;
  std::optional<Instant> paused_since;
  std::shared_ptr<SharedMixer> mixer;
  std::shared_ptr<PlayingCheck> playing;
  std::uint64_t generation = 0;
  double active_at_progress = 0;
  std::uint64_t started_at_ms = 0;
  double active_secs = 0;
  double paused_secs = 0;
  double last_written_secs = 0;
  std::uint64_t mic_end_seen = 0;
  std::uint64_t system_end_seen = 0;
  std::uint32_t pauses = 0;
  bool mic_switch_pending = false;
  bool output_switch_pending = false;
  bool rebuilding = false;
  bool stall_latched = false;
  bool microphone = false;
  bool system = false;
  bool pending_stop = false;

  // The recording file's claim in the registry of open files: given back when the file is finished.
  std::shared_ptr<FileClaim> file_claim;
  // Where this recording's records note a figure that was not finite (once per recording).
  std::shared_ptr<FigureNote> figure_note;
};

// max(0, to - from) in seconds.
double seconds_between(Instant from, Instant to);

}  // namespace capture
