#pragma once
// The scripted sound system for unit tests. It starts no thread: start_run answers a handle over a FakeRun,
// and the test thread delivers the packets (by hand or through a FakeFeed). Each start takes the next
// scripted outcome; with none left it succeeds on the default devices. Everything is safe to call from any
// thread: the core starts runs on its watchdog thread while the test thread looks on.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/fake/fake_run.hpp"

namespace capture::fake {

// "Fake Microphone" / "Fake Output", neither fallen back.
DevicesInUse fake_devices();

// What one start does.
struct StartOutcome {
  std::optional<CaptureError> error;  // the start fails with it
  DevicesInUse devices = fake_devices();
  // The run's channels; unset takes the request's. Set one false to say that channel did not come up.
  std::optional<bool> microphone;
  std::optional<bool> system;
  bool held = false;  // blocks inside start_run until the test releases it, then does the rest

  static StartOutcome succeed(DevicesInUse devices = fake_devices(), std::optional<bool> microphone = {},
                              std::optional<bool> system = {});
  static StartOutcome fail(CaptureError error);
  static StartOutcome hold(StartOutcome then = succeed());
};

class FakeBackend final : public AudioBackend {
 public:
  // A held start that is never released goes on by itself after this long, with a line on the log, so a
  // test that forgets the release fails instead of hanging.
  static constexpr std::chrono::seconds hold_limit{30};

  // The channels' end lines go to `log`; standard error when none.
  explicit FakeBackend(std::shared_ptr<LogSink> log = nullptr);

  std::expected<StartedRun, CaptureError> start_run(std::shared_ptr<SharedMixer> mixer,
                                                    const CaptureRequest& request) override;
  std::expected<std::vector<AppAudio>, CaptureError> list_app_audio() override;

  void script_start(StartOutcome outcome);
  void set_app_audio(std::expected<std::vector<AppAudio>, CaptureError> listing);

  // Held starts are released in the order they were held; a release that comes before its start lets
  // that start through without blocking.
  void release_held();
  // True as soon as some start is blocked in start_run; false after `timeout`.
  bool wait_until_held(std::chrono::milliseconds timeout);
  std::uint32_t held_now() const;

  std::vector<CaptureRequest> requests() const;  // every start, failed ones included
  std::vector<std::shared_ptr<FakeRun>> runs() const;  // every started run, in order
  std::shared_ptr<FakeRun> last_run() const;
  std::shared_ptr<FakeRun> current_run() const;  // the last run while it is not stopped
  std::uint32_t list_calls() const;

 private:
  const std::shared_ptr<LogSink> log_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StartOutcome> script_;
  std::expected<std::vector<AppAudio>, CaptureError> listing_{std::vector<AppAudio>{}};
  std::vector<CaptureRequest> requests_;
  std::vector<std::shared_ptr<FakeRun>> runs_;
  std::uint64_t holds_begun_ = 0;
  std::uint64_t releases_ = 0;
  std::uint32_t held_now_ = 0;
  std::uint32_t list_calls_ = 0;
};

}  // namespace capture::fake
