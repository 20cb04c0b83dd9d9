#include "run_shared.hpp"

namespace capture::pulse {

void DeviceReports::report(Source source, std::string description) {
  {
    std::lock_guard lock(mutex_);
    auto& slot = source == Source::Mic ? mic_ : output_;
    if (slot) return;  // the first report holds: a thread that ends after opening keeps its device's name
    slot = std::move(description);
  }
  changed_.notify_all();
}

DevicesInUse DeviceReports::wait(bool microphone, bool system, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  changed_.wait_until(lock, deadline, [&] { return (!microphone || mic_) && (!system || output_); });
  return DevicesInUse{mic_.value_or(""), output_.value_or(""), false, false};
}

std::uint64_t RunShared::now_frames() const {
  return Anchor::estimate(std::chrono::duration<double>(clock->now() - run_start).count(), 0.0);
}

}  // namespace capture::pulse
