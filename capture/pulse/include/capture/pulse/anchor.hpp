#pragma once
// Where a stream's frames sit on the run's time line. A sound server starts delivering a stream late (an
// idle null sink after up to 3 s, a playing monitor after about 1 s), so counting frames from 0 would put
// one channel seconds off the other. Instead the first data is placed where the run clock says it was
// captured, and from then on every frame read, holes included, moves the position by one.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace capture::pulse {

inline constexpr std::uint32_t sample_rate = 48000;

// What a stream does beyond the first anchor and the re-anchor after an overflow. Zero turns a rule off.
struct AnchorRules {
  // Data that resumes after more than this many frames of clock without data is placed at its clock
  // position again (forward only): a corked stream's later audio must not slip behind.
  std::uint64_t resume_gap = 0;
  // A device clock that drifts against the run clock is kept within this many frames of it: a stream that
  // falls behind moves forward, one that runs ahead has the excess trimmed from the front of its next read.
  std::uint64_t drift_band = 0;
};

// The clock's view of one read: where it puts the read's first frame, and now, both in frames since the
// run's start.
struct ClockReading {
  std::uint64_t estimate = 0;
  std::uint64_t now = 0;
};

struct Placement {
  std::uint64_t position = 0;  // the first kept frame's place
  std::size_t skip = 0;        // frames trimmed from the front of the read
};

class Anchor {
 public:
  explicit Anchor(AnchorRules rules = {}) : rules_(rules) {}

  // round((since_start − latency) × 48000), floored at 0.
  static std::uint64_t estimate(double since_start_sec, double latency_sec);

  // The age of the oldest frame a stream holds. The server's time counter (reported) runs on by the wall
  // clock from its last timing update, also while a device sleeps and delivers nothing, and never steps
  // back; so at the first data after an idle spell it can claim seconds for data that has just arrived. The
  // oldest frame cannot be older than what waits in the stream (queued) plus the device's and the link's
  // own delay (device), so the smaller of the two is taken. 0 when negative or not a number.
  static double first_frame_age(double reported_sec, double queued_sec, double device_sec);

  // Whether the next place() needs a clock reading. Without a resume gap or a drift band, only the first
  // read and the first read after an overflow do.
  bool wants_clock() const;

  // Places a read of `frames` frames and counts them. `clock` must be given when wants_clock() says so.
  Placement place(std::size_t frames, std::optional<ClockReading> clock);

  // The server dropped data: the next read moves forward to its clock position when that is ahead.
  void overflowed() { overflow_ = true; }

  bool anchored() const { return anchored_; }
  std::uint64_t position() const { return position_; }  // where the next frame goes

 private:
  AnchorRules rules_;
  std::uint64_t position_ = 0;
  std::uint64_t last_data_at_ = 0;  // the clock, in frames, at the last read
  bool anchored_ = false;
  bool overflow_ = false;
};

}  // namespace capture::pulse
