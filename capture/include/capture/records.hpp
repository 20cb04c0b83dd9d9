#pragma once
// The records the capture commands exchange with the page. Fields are in key order; to_json builds an
// ordered_json, which keeps that order (plain nlohmann::json would sort the keys). An absent optional key is
// left out. Every text goes through lossy UTF-8, and a number that is not finite is written as 0 (the JSON
// writer would make it null, which the page does not expect).
#include <atomic>
#include <cstdint>
#include <memory>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/finish_summary.hpp"
#include "capture/log_sink.hpp"

namespace capture {

struct StartRequest {
  std::optional<std::string> meeting_id;
  std::optional<std::string> source_id;  // a process id in decimal, or absent for the whole output
  bool microphone = true;
  bool system = true;
  std::optional<std::string> mic_uid;
  std::optional<std::string> output_uid;
};

struct DevicesInUse {
  std::string mic;
  std::string output;
  bool mic_fell_back = false;
  bool output_fell_back = false;
};

struct CaptureStarted {
  std::filesystem::path path;
  DevicesInUse devices;
  bool microphone = false;
  bool system = false;
};

struct SourceLiveness {
  bool mic = false;
  bool sys = false;
  bool mic_live = false;
  bool sys_live = false;
  bool mic_silent = false;
  bool sys_silent = false;
  bool mic_faint = false;
};

// Where a recording's records report a figure that was not finite: one line per recording is enough to
// show the fault, and a status written every second would otherwise repeat it. Kept by the caller, one per
// recording; with no log, or no note at all, the figure is still written as 0, silently.
// Status polls and the stop may write at the same time, so the mark is atomic.
struct FigureNote {
  LogSink* log = nullptr;
  std::atomic<bool> logged{false};
};

struct CaptureStatus {
  bool recording = false;
  bool paused = false;
  double elapsed_sec = 0;
  double written_sec = 0;
  double level = 0;
  bool stalled = false;
  bool recovering = false;
  bool pending_stop = false;
  SourceLiveness sources;
  DevicesInUse devices;
  std::optional<std::string> meeting_id;
  std::optional<std::uint64_t> started_at;  // ms since 1970
  std::optional<std::filesystem::path> path;
  std::shared_ptr<FigureNote> figure_note;  // not written: the recording's note, used when to_json gets none
};

struct RecordingReport {
  std::filesystem::path path;
  double file_duration_sec = 0;
  double wall_clock_sec = 0;
  double paused_sec = 0;
  std::uint32_t pauses = 0;
  double lost_sec = 0;
  std::uint64_t bytes = 0;
  std::uint32_t stalls = 0;
  std::uint32_t restarts = 0;
  std::uint32_t restarts_recovered = 0;
  std::uint32_t gaps = 0;
  double longest_gap_sec = 0;
  double mic_sec = 0;
  double sys_sec = 0;
  std::uint32_t device_changes = 0;
  std::string last_restart_error;  // "" when no rebuild failed
  static constexpr std::string_view mime = "audio/ogg";
  std::uint64_t mic_buffers = 0;
  std::uint64_t sys_buffers = 0;
  double mic_mean_db = -120;  // f32 figures widened
  double mic_peak_db = -120;
  double sys_mean_db = -120;
  double sys_peak_db = -120;
  std::string source = "system";  // or the process id the recording was started with
  bool microphone = false;
  bool system = false;
  std::shared_ptr<FigureNote> figure_note;  // not written: the recording's note, used when to_json gets none
};

struct CaptureSource {
  std::string id;  // the process id in decimal
  std::string name;
  bool meeting_app = false;
  bool active = false;
  bool in_call = false;
  bool mic_open = false;
};

struct AudioDevice {
  std::string uid;
  std::string name;
};

struct DeviceLists {
  std::vector<AudioDevice> inputs;
  std::vector<AudioDevice> outputs;
};

// Reads the `payload` of start_capture. The error is a one-line reason; the shell's argument check wraps it.
std::expected<StartRequest, std::string> start_request_from_json(const nlohmann::ordered_json& payload);

// Copies the 13 figures of the finish into the report; the rest comes from the recording.
void apply_finish_summary(RecordingReport& report, const FinishSummary& summary);

nlohmann::ordered_json to_json(const StartRequest& r);
nlohmann::ordered_json to_json(const DevicesInUse& r);
nlohmann::ordered_json to_json(const CaptureStarted& r);
nlohmann::ordered_json to_json(const SourceLiveness& r);
nlohmann::ordered_json to_json(const CaptureStatus& r, FigureNote* note = nullptr);
nlohmann::ordered_json to_json(const RecordingReport& r, FigureNote* note = nullptr);
nlohmann::ordered_json to_json(const CaptureSource& r);
nlohmann::ordered_json to_json(const AudioDevice& r);
nlohmann::ordered_json to_json(const DeviceLists& r);

}  // namespace capture
