#pragma once
// Waits and the clock go through these, so that retry waits cost no time in tests.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace ulvo::upload {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // False when the wait ended because the caller is stopping.
  virtual bool sleep_for(std::chrono::milliseconds duration) = 0;
};

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
};

// Waits on a condition variable; a stop request on the token ends the wait at once.
class StopSleeper final : public Sleeper {
 public:
  explicit StopSleeper(std::stop_token stop) : stop_(std::move(stop)) {}
  bool sleep_for(std::chrono::milliseconds duration) override;

 private:
  std::stop_token stop_;
  std::mutex mutex_;
  std::condition_variable_any wake_;
};

}  // namespace ulvo::upload
