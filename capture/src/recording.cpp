/*
 * Gives the seconds from one instant to another, 0 if reversed.
 */
#include "capture/recording.hpp"

namespace capture {

double seconds_between(Instant from, Instant to) {
  if (to <= from) return 0.0;
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace capture
