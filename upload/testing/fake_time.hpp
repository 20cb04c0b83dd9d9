#pragma once
// A clock and sleeper for tests: each wait is recorded, moves virtual time on, and returns at once. Any thread
// may read it or move it on: the budget tests advance it from the fake service's handler.

#include <chrono>
#include <mutex>
#include <vector>

#include "upload/time.hpp"

namespace ulvo::upload::testing {

class FakeTime final : public Clock, public Sleeper {
 public:
  std::chrono::steady_clock::time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  bool sleep_for(std::chrono::milliseconds duration) override {
    std::lock_guard lock(mutex_);
    waits_.push_back(duration);
    now_ += duration;
    return true;
  }

  // Time passing without a wait of ours (a slow request, say).
  void advance(std::chrono::steady_clock::duration duration) {
    std::lock_guard lock(mutex_);
    now_ += duration;
  }

  std::vector<std::chrono::milliseconds> waits() const {
    std::lock_guard lock(mutex_);
    return waits_;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{};
  std::vector<std::chrono::milliseconds> waits_;
};

}  // namespace ulvo::upload::testing
