/*
 * Turns clock times into frame positions and gives each read of a stream its place. With a clock
 * reading, at most one rule acts, tried in this order: first anchor, overflow, resume gap, drift
 * band. Without one, place() just counts on from the last read.
 */
#include "capture/pulse/anchor.hpp"

#include <algorithm>
#include <cmath>

namespace capture::pulse {

std::uint64_t Anchor::estimate(double since_start_sec, double latency_sec) {
  const double frames = std::round((since_start_sec - latency_sec) * sample_rate);
  if (!(frames > 0)) return 0;  // also a NaN from a broken clock
  return static_cast<std::uint64_t>(frames);
}

double Anchor::first_frame_age(double reported_sec, double queued_sec, double device_sec) {
  const double bound = std::max(0.0, queued_sec) + std::max(0.0, device_sec);
  const double age = std::min(reported_sec, bound);
  return age > 0 ? age : 0.0;  // also a NaN
}

bool Anchor::wants_clock() const {
  return !anchored_ || overflow_ || rules_.resume_gap != 0 || rules_.drift_band != 0;
}

Placement Anchor::place(std::size_t frames, std::optional<ClockReading> clock) {
  Placement placed;
  if (clock) {
    const ClockReading c = *clock;
    if (!anchored_) {
      position_ = c.estimate;
      anchored_ = true;
    } else if (overflow_) {
      position_ = std::max(position_, c.estimate);
    } else if (rules_.resume_gap != 0 && c.now > last_data_at_ + rules_.resume_gap) {
      position_ = std::max(position_, c.estimate);
    } else if (rules_.drift_band != 0) {
      // With a band of 960 and an estimate of 10000, position 5000 moves up to 9040, while
      // position 12000 trims 1040 frames, or the whole read if that is shorter.
      if (c.estimate > position_ + rules_.drift_band) {
        position_ = c.estimate - rules_.drift_band;
      } else if (position_ > c.estimate + rules_.drift_band) {
        placed.skip = static_cast<std::size_t>(std::min<std::uint64_t>(frames, position_ - c.estimate - rules_.drift_band));
      }
    }
    // Cleared only by a reading, so an overflow stays pending until a clock is given.
    overflow_ = false;
    last_data_at_ = c.now;
  }
  placed.position = position_;
  position_ += frames - placed.skip;
  return placed;
}

}  // namespace capture::pulse
