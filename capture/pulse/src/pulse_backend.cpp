/*
 * Starts a capture run of up to two threads, one for the system's or a single process's sound and
 * one for the microphone. start_run() spawns them around one RunShared, which each thread body
 * keeps alive through its own reference, and then waits a moment for the devices they report. The
 * run it returns stops and joins them on stop() or when destroyed. An error inside a running
 * thread goes to the log and not to the caller.
 */
#include "capture/pulse/pulse_backend.hpp"

#include <mutex>
#include <thread>
#include <utility>

#include "capture/pulse/app_listing.hpp"
#include "device_capture.hpp"
#include "process_follower.hpp"
#include "run_shared.hpp"

namespace capture::pulse {
namespace {

// An upper limit: the start goes on without a device's name if its thread takes longer to report.
constexpr std::chrono::milliseconds device_report_wait{1000};

class PulseRun final : public CaptureRun {
 public:
  explicit PulseRun(std::shared_ptr<RunShared> shared) : shared_(std::move(shared)) {}
  ~PulseRun() override { stop(); }

  void add(std::thread thread) { threads_.push_back(std::move(thread)); }

  void stop() noexcept override {
    // Set before the wake-ups, or a woken loop could find the flag still clear and go back to
    // waiting.
    shared_->stop.store(true, std::memory_order_seq_cst);
    shared_->system_waker->wake();
    shared_->mic_waker->wake();
    // Keeps two callers from joining the same thread; the later one waits here until the threads
    // have ended.
    std::lock_guard lock(join_mutex_);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();  // a second stop only sets the flag
  }

 private:
  std::shared_ptr<RunShared> shared_;
  std::mutex join_mutex_;
  std::vector<std::thread> threads_;  // "ulvo-system" first, then "ulvo-mic"
};

// A thread's end: its line when an error ended it, none when the stop did; and its device reported in any
// case, so that the start does not wait for a thread that has already given up.
void end_thread(RunShared& run, Source source, const std::expected<void, CaptureError>& result) {
  run.devices.report(source, "");
  if (result || run.stopping()) return;
  run.log().line((source == Source::Mic ? "microphone capture ended: " : "system capture ended: ") +
                 result.error().text());
}

}  // namespace

PulseBackend::PulseBackend(BackendServices services) : services_(std::move(services)) {}

std::expected<StartedRun, CaptureError> PulseBackend::start_run(std::shared_ptr<SharedMixer> mixer,
                                                                const CaptureRequest& request) {
  if (!services_.spawn || !services_.clock) {
    return std::unexpected(CaptureError{CaptureError::Kind::Device, "no way to start a thread"});
  }
  auto shared = std::make_shared<RunShared>();
  shared->mixer = std::move(mixer);
  shared->clock = services_.clock;
  shared->log_owner = services_.log;
  // now_frames() counts from this instant. It is set before a thread is spawned, as the threads
  // read it without a lock.
  shared->run_start = services_.clock->now();
  const std::optional<std::uint32_t> process = parse_process_id(request.source_id);
  // Made before the threads, so that an early return destroys it and thereby stops and joins what
  // already runs.
  auto run = std::make_unique<PulseRun>(shared);

  if (request.system) {
    auto body = [shared, process] {
      // The follower is built, run and destroyed within this expression, so its loop stays on one
      // thread and is gone before end_thread() runs.
      const auto result = process ? ProcessFollower(*shared, *process).run() : capture_system_output(*shared);
      end_thread(*shared, Source::System, result);
    };
    auto thread = services_.spawn("ulvo-system", std::move(body));
    if (!thread) return std::unexpected(CaptureError{CaptureError::Kind::Device, thread.error()});
    run->add(std::move(*thread));
  }
  if (request.microphone) {
    auto body = [shared] { end_thread(*shared, Source::Mic, capture_microphone(*shared)); };
    auto thread = services_.spawn("ulvo-mic", std::move(body));
    if (!thread) {
      run->stop();  // joins "ulvo-system"
      return std::unexpected(CaptureError{CaptureError::Kind::Device, thread.error()});
    }
    run->add(std::move(*thread));
  }
  DevicesInUse devices = shared->devices.wait(request.microphone, request.system,
                                              std::chrono::steady_clock::now() + device_report_wait);
  return StartedRun{std::move(run), std::move(devices), request.microphone, request.system};
}

// The prefix picks the free function; the bare name would be this method calling itself.
std::expected<std::vector<AppAudio>, CaptureError> PulseBackend::list_app_audio() { return pulse::list_app_audio(); }

}  // namespace capture::pulse
