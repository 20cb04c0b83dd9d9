#pragma once
// What the capture core needs of a sound system: start one capture run on a recording's mixer, and list the
// applications that play on the default output. The backend is chosen when linking: each backend library
// defines make_audio_backend(). The core keeps the backend in a shared_ptr, so it outlives every run and
// every thread that uses it.
//
// The contract every backend keeps (the fakes too):
// - start_run starts a thread per channel asked for and returns within about 1 s (it may wait that long
//   for the devices' names). It fails only when a thread cannot be started: a Device error with the
//   system's text, after the threads already started have been stopped and joined. The threads open their
//   devices themselves; a device that will not open ends its thread with "microphone capture ended: {}" or
//   "system capture ended: {}" on the LogSink, and does not fail the start.
// - The threads push mono chunks with SharedMixer::push, once per chunk, with the device time in seconds.
//   The microphone sums its channels; the system averages them. The threads never touch the capture state.
// - CaptureRun::stop() returns within about 250 ms plus one push in progress; each thread reads its flag
//   at least every 200 ms.
// - list_app_audio runs on the caller's thread, holds no capture lock and returns within 2 s.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/capture_error.hpp"
#include "capture/log_sink.hpp"
#include "capture/records.hpp"
#include "capture/shared_mixer.hpp"

namespace capture {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() const = 0;  // the recording's instants
  virtual std::uint64_t now_ms() const = 0;  // wall clock, ms since 1970; 0 before 1970
};

// Starts a named thread running body; the error is the system's text. The kernel gets the name cut to
// 15 bytes; our own logs keep it whole.
using Spawn = std::function<std::expected<std::thread, std::string>(std::string_view name, std::function<void()> body)>;

struct BackendServices {
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<LogSink> log;
  Spawn spawn;
};

// What one capture run is started from; kept in the recording and reused by each rebuild.
struct CaptureRequest {
  std::optional<std::string> source_id;  // the page's sourceId unchanged; a process id selects one app
  std::optional<std::string> mic_uid;    // "" is stored as absent
  std::optional<std::string> output_uid;
  bool microphone = true;
  bool system = true;
};

// The process a source id names: an optional single "+", then ASCII digits (leading zeros allowed), at
// most 4294967295. Anything else ("system", "", "-1", " 42", absent) means the whole output.
std::optional<std::uint32_t> parse_process_id(const std::optional<std::string>& source_id);

// One run: "ulvo-system" first, then "ulvo-mic".
class CaptureRun {
 public:
  virtual ~CaptureRun() = default;  // the destructor stops and joins, like stop()
  // Sets the flag and joins the threads in order; a second call only sets the flag again.
  virtual void stop() noexcept = 0;
};

struct StartedRun {
  std::unique_ptr<CaptureRun> run;
  DevicesInUse devices;
  bool microphone = false;
  bool system = false;
};

// One process that has audio on the default output; image_name "" when it could not be read.
struct AppAudio {
  std::uint32_t pid = 0;
  std::string image_name;
  bool active = false;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  virtual std::expected<StartedRun, CaptureError> start_run(std::shared_ptr<SharedMixer> mixer,
                                                            const CaptureRequest& request) = 0;
  virtual std::expected<std::vector<AppAudio>, CaptureError> list_app_audio() = 0;  // the default output only
};

// Defined by the linked backend library (ulvo_capture_fake, ulvo_capture_pulse).
std::shared_ptr<AudioBackend> make_audio_backend(const BackendServices& services);

}  // namespace capture
