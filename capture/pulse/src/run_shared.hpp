#pragma once
// What one capture run shares with its threads: the mixer, the clock and its start, the log, the stop
// flag, each thread's loop waker, and the devices the threads report once they have opened (or failed).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "capture/audio_backend.hpp"
#include "capture/pulse/server_link.hpp"
#include "capture/pulse/stream_reader.hpp"

namespace capture::pulse {

class DeviceReports {
 public:
  void report(Source source, std::string description);
  // Waits until every channel asked for has reported, or the deadline; a channel that has not reported
  // by then reads "".
  DevicesInUse wait(bool microphone, bool system, std::chrono::steady_clock::time_point deadline);

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::string> mic_;
  std::optional<std::string> output_;
};

struct RunShared {
  std::shared_ptr<SharedMixer> mixer;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<LogSink> log_owner;
  std::chrono::steady_clock::time_point run_start;
  std::atomic<bool> stop{false};
  std::shared_ptr<LoopWaker> mic_waker = std::make_shared<LoopWaker>();
  std::shared_ptr<LoopWaker> system_waker = std::make_shared<LoopWaker>();
  DeviceReports devices;

  LogSink& log() const { return log_owner ? *log_owner : stderr_log_sink(); }
  bool stopping() const { return stop.load(); }
  // The run clock in frames since the run's start.
  std::uint64_t now_frames() const;
};

// Pushes each chunk onto the recording's mixer, at position / 48000 s.
class MixerSink final : public ChunkSink {
 public:
  MixerSink(SharedMixer& mixer, Source source) : mixer_(mixer), source_(source) {}
  void chunk(std::uint64_t position, std::span<const float> mono) override {
    mixer_.push(source_, static_cast<double>(position) / sample_rate, mono);
  }

 private:
  SharedMixer& mixer_;
  Source source_;
};

}  // namespace capture::pulse
