#pragma once
// One capture run of the FakeBackend, standing in for its threads: the test thread delivers packets and
// ends channels through it, and reads what the core did with the run's handle.
//
// The handle that start_run answers marks the run stopped on stop() and on destruction. stop_calls()
// counts the handle's stop() calls; a handle destroyed without any stop() counts as one stop, since the
// destructor stops like stop() does; a destructor after a stop() adds nothing.
//
// A stopped run lets go of its share of the mixer, as joined threads would, and delivers nothing more.
// stop() waits for a delivery in progress, so once it returns no packet reaches the mixer.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "capture/audio_backend.hpp"

namespace capture::fake {

class FakeRun {
 public:
  FakeRun(std::shared_ptr<SharedMixer> mixer, CaptureRequest request, bool microphone, bool system,
          std::shared_ptr<LogSink> log);
  FakeRun(const FakeRun&) = delete;
  FakeRun& operator=(const FakeRun&) = delete;

  // One packet of `source` whose first sample has device time t, through SharedMixer::push. False, and
  // nothing pushed, when the run is stopped or the channel ended or was not started.
  bool deliver(Source source, double t, std::span<const float> samples);

  // The channel's thread ends: "microphone capture ended: {error}" or "system capture ended: {error}" on
  // the log, then nothing more from it. False, and no line, when the channel had no thread left.
  bool end(Source source, const std::string& error);

  // The handle for start_run's answer.
  std::unique_ptr<CaptureRun> make_handle(const std::shared_ptr<FakeRun>& self);

  bool stopped() const;
  std::uint32_t stop_calls() const;
  bool handle_destroyed() const;  // the core let go of the handle
  const CaptureRequest& request() const { return request_; }
  bool microphone() const { return microphone_; }
  bool system() const { return system_; }
  bool delivers(Source source) const;  // started, not ended, run not stopped
  bool ended(Source source) const;

  // What reached the mixer from this run.
  std::uint64_t packets(Source source) const;
  std::uint64_t samples(Source source) const;
  std::optional<double> first_time(Source source) const;  // device time of the first packet
  std::optional<double> last_time(Source source) const;   // device time of the latest packet

  // The mixer share, empty once stopped.
  std::shared_ptr<SharedMixer> mixer() const;

 private:
  friend class FakeRunHandle;
  struct Channel {
    bool started = false;
    bool ended = false;
    std::uint64_t packets = 0;
    std::uint64_t samples = 0;
    std::optional<double> first_time;
    std::optional<double> last_time;
  };
  void stop_from_handle();
  void handle_gone();
  Channel& channel(Source source) { return source == Source::Mic ? mic_ : system_channel_; }
  const Channel& channel(Source source) const { return source == Source::Mic ? mic_ : system_channel_; }

  const CaptureRequest request_;
  const bool microphone_;
  const bool system_;
  const std::shared_ptr<LogSink> log_owner_;
  LogSink& log_;  // the process's standard error when no sink was given

  // Held through a push, so that a stop waits for it, as joining a thread waits for its push.
  mutable std::mutex mutex_;
  std::shared_ptr<SharedMixer> mixer_;
  Channel mic_;
  Channel system_channel_;
  bool stopped_ = false;
  bool handle_destroyed_ = false;
  std::uint32_t stop_calls_ = 0;
};

}  // namespace capture::fake
