/*
 * Answers start_run from a queue of scripted outcomes, so a test decides whether each start
 * succeeds, fails or waits, and keeps the requests and runs for the test to read. One mutex guards
 * this state, and one condition variable serves both sides: a held start announces that it waits,
 * and release_held lets it go on. Script the outcome before the core starts a run, since a start
 * takes its outcome on entry.
 */
#include "capture/fake/fake_backend.hpp"

#include <algorithm>
#include <utility>

namespace capture::fake {

DevicesInUse fake_devices() { return DevicesInUse{"Fake Microphone", "Fake Output", false, false}; }

StartOutcome StartOutcome::succeed(DevicesInUse devices, std::optional<bool> microphone, std::optional<bool> system) {
  StartOutcome o;
  o.devices = std::move(devices);
  o.microphone = microphone;
  o.system = system;
  return o;
}

StartOutcome StartOutcome::fail(CaptureError error) {
  StartOutcome o;
  o.error = std::move(error);
  return o;
}

// Wraps another outcome: once the wait is over, start_run goes on to the success or failure given
// in `then`.
StartOutcome StartOutcome::hold(StartOutcome then) {
  then.held = true;
  return then;
}

FakeBackend::FakeBackend(std::shared_ptr<LogSink> log) : log_(std::move(log)) {}

std::expected<StartedRun, CaptureError> FakeBackend::start_run(std::shared_ptr<SharedMixer> mixer,
                                                               const CaptureRequest& request) {
  std::unique_lock lock(mutex_);
  // Recorded before the outcome is looked at, so a start that fails or is held shows up in
  // requests() too, while runs_ grows on success alone.
  requests_.push_back(request);
  StartOutcome outcome;
  if (!script_.empty()) {
    outcome = std::move(script_.front());
    script_.pop_front();
  }
  if (outcome.held) {
    // Releases are counted, not signalled: the hold with ticket 3 goes on once releases_ reaches
    // 4, so holds leave in the order they began, and a release that comes before its hold is kept
    // for it.
    const std::uint64_t ticket = holds_begun_++;
    ++held_now_;
    changed_.notify_all();
    const bool released = changed_.wait_for(lock, hold_limit, [&] { return releases_ > ticket; });
    --held_now_;
    changed_.notify_all();
    if (!released) {
      // Uses up the release this hold never got. If ticket 3 times out with releases_ at 3, the
      // count becomes 4, and the next release_held frees ticket 4 instead of being spent on a hold
      // that has gone.
      releases_ = std::max(releases_, ticket + 1);  // later holds keep their own turn
      lock.unlock();
      (log_ ? *log_ : stderr_log_sink()).line("fake backend: a held start was never released; it goes on");
      lock.lock();
    }
  }
  if (outcome.error) return std::unexpected(*outcome.error);

  // A scripted value overrides the request: when both channels are asked for and the script says
  // microphone false, the run has the system channel alone.
  const bool microphone = outcome.microphone.value_or(request.microphone);
  const bool system = outcome.system.value_or(request.system);
  auto run = std::make_shared<FakeRun>(std::move(mixer), request, microphone, system, log_);
  runs_.push_back(run);
  changed_.notify_all();
  return StartedRun{run->make_handle(run), std::move(outcome.devices), microphone, system};
}

std::expected<std::vector<AppAudio>, CaptureError> FakeBackend::list_app_audio() {
  std::lock_guard lock(mutex_);
  ++list_calls_;
  return listing_;
}

void FakeBackend::script_start(StartOutcome outcome) {
  std::lock_guard lock(mutex_);
  script_.push_back(std::move(outcome));
}

void FakeBackend::set_app_audio(std::expected<std::vector<AppAudio>, CaptureError> listing) {
  std::lock_guard lock(mutex_);
  listing_ = std::move(listing);
}

void FakeBackend::release_held() {
  std::lock_guard lock(mutex_);
  ++releases_;
  changed_.notify_all();
}

bool FakeBackend::wait_until_held(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return held_now_ > 0; });
}

std::uint32_t FakeBackend::held_now() const {
  std::lock_guard lock(mutex_);
  return held_now_;
}

std::vector<CaptureRequest> FakeBackend::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<std::shared_ptr<FakeRun>> FakeBackend::runs() const {
  std::lock_guard lock(mutex_);
  return runs_;
}

std::shared_ptr<FakeRun> FakeBackend::last_run() const {
  std::lock_guard lock(mutex_);
  return runs_.empty() ? nullptr : runs_.back();
}

// last_run has let go of the backend's mutex before stopped() takes the run's own, so the two are
// not held together here. If the latest run is stopped the answer is null, even when an older one
// still runs.
std::shared_ptr<FakeRun> FakeBackend::current_run() const {
  auto run = last_run();
  return run && !run->stopped() ? run : nullptr;
}

std::uint32_t FakeBackend::list_calls() const {
  std::lock_guard lock(mutex_);
  return list_calls_;
}

}  // namespace capture::fake
