/*
 * Stands between the test, which delivers packets and ends channels, and the core, which holds a
 * handle that stops the run. Both sides meet under one mutex, held through each push, so a stop
 * either waits for a delivery or makes the next one fail. The handle shares ownership of the run,
 * and the counters outlive the stop, so a test that keeps its own share can read them afterwards.
 */
#include "capture/fake/fake_run.hpp"

#include <utility>

namespace capture::fake {

class FakeRunHandle final : public CaptureRun {
 public:
  explicit FakeRunHandle(std::shared_ptr<FakeRun> run) : run_(std::move(run)) {}
  ~FakeRunHandle() override {
    // Two stop() calls count as two, and the destructor then adds none.
    if (!stop_called_) run_->stop_from_handle();
    run_->handle_gone();
  }
  void stop() noexcept override {
    stop_called_ = true;
    run_->stop_from_handle();
  }

 private:
  std::shared_ptr<FakeRun> run_;
  bool stop_called_ = false;
};

// log_ refers to what log_owner_ holds, so log_owner_ must stay declared before it: members are
// initialised in the order of their declaration, not of this list.
FakeRun::FakeRun(std::shared_ptr<SharedMixer> mixer, CaptureRequest request, bool microphone, bool system,
                 std::shared_ptr<LogSink> log)
    : request_(std::move(request)),
      microphone_(microphone),
      system_(system),
      log_owner_(std::move(log)),
      log_(log_owner_ ? *log_owner_ : stderr_log_sink()),
      mixer_(std::move(mixer)) {
  mic_.started = microphone_;
  system_channel_.started = system_;
}

// Counters and times change after the push, in the same locked section, so a reader never sees a
// packet counted that the mixer has not been given.
bool FakeRun::deliver(Source source, double t, std::span<const float> samples) {
  std::lock_guard lock(mutex_);
  Channel& c = channel(source);
  if (stopped_ || !c.started || c.ended || !mixer_) return false;
  mixer_->push(source, t, samples);
  ++c.packets;
  c.samples += samples.size();
  if (!c.first_time) c.first_time = t;
  c.last_time = t;
  return true;
}

bool FakeRun::end(Source source, const std::string& error) {
  {
    std::lock_guard lock(mutex_);
    Channel& c = channel(source);
    if (stopped_ || !c.started || c.ended) return false;
    c.ended = true;
  }
  // Written after the lock is released, so a slow sink does not hold up the other channel. `ended`
  // is already set, so no packet of this channel is accepted once the line is out.
  log_.line((source == Source::Mic ? "microphone capture ended: " : "system capture ended: ") + error);
  return true;
}

// `self` must own this very object: the handle works on the run it is given, not on `this`.
std::unique_ptr<CaptureRun> FakeRun::make_handle(const std::shared_ptr<FakeRun>& self) {
  return std::make_unique<FakeRunHandle>(self);
}

void FakeRun::stop_from_handle() {
  std::shared_ptr<SharedMixer> released;
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ++stop_calls_;
    // The move leaves mixer_ empty, so a second stop releases nothing and just raises the count.
    released = std::move(mixer_);
  }
  // Dropped outside the lock: when ours was the last share, the mixer's destructor runs here, not under it.
}

void FakeRun::handle_gone() {
  std::lock_guard lock(mutex_);
  handle_destroyed_ = true;
}

bool FakeRun::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

std::uint32_t FakeRun::stop_calls() const {
  std::lock_guard lock(mutex_);
  return stop_calls_;
}

bool FakeRun::handle_destroyed() const {
  std::lock_guard lock(mutex_);
  return handle_destroyed_;
}

bool FakeRun::delivers(Source source) const {
  std::lock_guard lock(mutex_);
  const Channel& c = channel(source);
  return !stopped_ && c.started && !c.ended;
}

// Tells of end() alone: a channel cut off by a stop does not count as ended.
bool FakeRun::ended(Source source) const {
  std::lock_guard lock(mutex_);
  return channel(source).ended;
}

std::uint64_t FakeRun::packets(Source source) const {
  std::lock_guard lock(mutex_);
  return channel(source).packets;
}

std::uint64_t FakeRun::samples(Source source) const {
  std::lock_guard lock(mutex_);
  return channel(source).samples;
}

std::optional<double> FakeRun::first_time(Source source) const {
  std::lock_guard lock(mutex_);
  return channel(source).first_time;
}

std::optional<double> FakeRun::last_time(Source source) const {
  std::lock_guard lock(mutex_);
  return channel(source).last_time;
}

std::shared_ptr<SharedMixer> FakeRun::mixer() const {
  std::lock_guard lock(mutex_);
  // A caller that keeps this share keeps the mixer alive past the stop.
  return mixer_;
}

}  // namespace capture::fake
