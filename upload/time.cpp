#include "upload/time.hpp"

namespace ulvo::upload {

bool StopSleeper::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // The predicate is "stop requested", so the wait returns true only when stopping.
  bool stopped = wake_.wait_for(lock, stop_, duration, [] { return false; });
  return !stopped && !stop_.stop_requested();
}

}  // namespace ulvo::upload
