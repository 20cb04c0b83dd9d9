/*
 * Plays one sine per requested channel on its own thread, paced by the steady clock. start_run
 * makes a stop signal and a run that owns the threads, then spawns a thread per channel; each
 * sleeps until its chunk is due, computes it and pushes it to the mixer. Stopping raises the
 * signal and joins the threads, so no push is under way once stop() returns. The threads share the
 * signal, the mixer, the log and one start instant, which keeps both channels on the same time
 * line.
 */
#include "capture/fake/paced_backend.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>
#include <utility>
#include <vector>

namespace capture::fake {
namespace {

constexpr std::size_t chunk_frames = 480;  // 10 ms
constexpr std::chrono::milliseconds chunk_period{10};

// The run's stop flag, shared with its threads; the wait for the next chunk wakes on it at once.
struct StopSignal {
  std::mutex mutex;
  std::condition_variable wake;
  bool stopping = false;

  void raise() {
    {
      // The flag changes under the mutex so that a thread which has just found it false, but does
      // not sleep yet, cannot miss the wake-up.
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_all();
  }
  // False when the stop came first.
  bool sleep_until(std::chrono::steady_clock::time_point due) {
    std::unique_lock lock(mutex);
    // The flag is tested before any sleep and again at the deadline. A due time already past
    // returns true at once, which lets a late thread catch up, but a raised stop gives false even
    // then.
    return !wake.wait_until(lock, due, [&] { return stopping; });
  }
  bool raised() {
    std::lock_guard lock(mutex);
    return stopping;
  }
};

void play_channel(Source source, const PacedChannel& channel, SharedMixer& mixer, LogSink& log, StopSignal& stop,
                  std::chrono::steady_clock::time_point start) {
  if (channel.fail_to_open) {
    log.line((source == Source::Mic ? "microphone capture ended: " : "system capture ended: ") + *channel.fail_to_open);
    return;
  }
  const double amplitude = std::pow(10.0, channel.dbfs / 20.0);
  const double w = 2 * std::numbers::pi * channel.hz / 48000.0;
  // A stalled device: no chunk that starts at or after the limit, while the thread stays up until the stop.
  const std::uint64_t chunk_limit =
      channel.stop_after_sec ? static_cast<std::uint64_t>(std::ceil(*channel.stop_after_sec * 100.0 - 1e-9))
                             : std::numeric_limits<std::uint64_t>::max();
  std::vector<float> chunk(chunk_frames);
  for (std::uint64_t n = 0; !stop.raised(); ++n) {
    // Chunk n holds frames n·480 … n·480 + 479 and is complete, so due, at the end of its 10 ms.
    if (!stop.sleep_until(start + chunk_period * (n + 1))) return;
    // For stop_after_sec 0.025 the limit is ceil(2.5) = 3, so chunks 0, 1 and 2, starting at 0, 10
    // and 20 ms, still go out. The 1e-9 taken off there keeps a product such as 7.000000000000001,
    // from 0.07 s, from rounding up to 8.
    if (n >= chunk_limit) continue;
    const std::uint64_t first = n * chunk_frames;
    for (std::size_t i = 0; i < chunk_frames; ++i) {
      // The phase comes from the absolute frame number, so the tone runs on unbroken between
      // chunks and no error adds up.
      chunk[i] = static_cast<float>(amplitude * std::sin(w * static_cast<double>(first + i)));
    }
    // Stamped with the time of its first frame, not of the push: chunk 3 carries 1440 / 48000 =
    // 0.03 s and is due at 0.04 s.
    mixer.push(source, static_cast<double>(first) / 48000.0, chunk);
  }
}

class PacedRun final : public CaptureRun {
 public:
  explicit PacedRun(std::shared_ptr<StopSignal> stop) : stop_(std::move(stop)) {}
  ~PacedRun() override { stop(); }

  // Takes no lock, so threads must be added before the run is handed to anyone who could stop it.
  void add(std::thread thread) { threads_.push_back(std::move(thread)); }

  // May be called again, and the destructor does so: joined threads are no longer joinable and are
  // skipped. The signal is raised before the joins, which would otherwise wait forever. It must
  // not be called from one of the run's own threads, which would have to join itself.
  void stop() noexcept override {
    stop_->raise();
    std::lock_guard lock(join_mutex_);
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

 private:
  std::shared_ptr<StopSignal> stop_;
  std::mutex join_mutex_;
  std::vector<std::thread> threads_;  // in start order: system, then microphone
};

}  // namespace

PacedFakeBackend::PacedFakeBackend(BackendServices services, PacedConfig config)
    : services_(std::move(services)), config_(std::move(config)) {}

std::expected<StartedRun, CaptureError> PacedFakeBackend::start_run(std::shared_ptr<SharedMixer> mixer,
                                                                    const CaptureRequest& request) {
  if (!services_.spawn) return std::unexpected(CaptureError{CaptureError::Kind::Device, "no way to start a thread"});
  auto stop = std::make_shared<StopSignal>();
  auto run = std::make_unique<PacedRun>(stop);
  const auto start = std::chrono::steady_clock::now();
  const std::shared_ptr<LogSink> log = services_.log;

  struct Plan {
    bool wanted;
    Source source;
    const char* thread_name;
    const PacedChannel* channel;
  };
  const Plan plans[] = {{request.system, Source::System, "ulvo-system", &config_.system},
                        {request.microphone, Source::Mic, "ulvo-mic", &config_.microphone}};
  for (const Plan& plan : plans) {
    if (!plan.wanted) continue;
    // The thread gets its own copy of the channel settings and its own shares of the rest, so it
    // does not depend on `plan` or on the backend staying alive.
    auto body = [source = plan.source, channel = *plan.channel, mixer, log, stop, start] {
      play_channel(source, channel, *mixer, log ? *log : stderr_log_sink(), *stop, start);
    };
    auto thread = services_.spawn(plan.thread_name, std::move(body));
    if (!thread) {
      // If the microphone's thread cannot start, the system's may already be pushing; it is
      // stopped and joined before the error goes back.
      run->stop();  // joins what already runs
      return std::unexpected(CaptureError{CaptureError::Kind::Device, thread.error()});
    }
    run->add(std::move(*thread));
  }
  // Both names are filled in even when one channel was not requested; the two flags in the answer
  // tell which ones run.
  DevicesInUse devices{config_.microphone.name, config_.system.name, false, false};
  return StartedRun{std::move(run), std::move(devices), request.microphone, request.system};
}

std::expected<std::vector<AppAudio>, CaptureError> PacedFakeBackend::list_app_audio() { return config_.apps; }

}  // namespace capture::fake
