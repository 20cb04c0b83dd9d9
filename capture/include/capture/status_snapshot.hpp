#pragma once
// The figures behind the page's status poll and the watchdog, and the recording's stall bookkeeping. Called
// with the state lock held; takes the mixer's lock inside.
#include <cstdint>

#include "capture/core_services.hpp"
#include "capture/records.hpp"
#include "capture/recording.hpp"

namespace capture {

struct StatusFigures {
  double written_secs = 0;
  double since_progress = 0;
  double level = 0;
  SourceLiveness liveness;
  bool stalled = false;
  bool recent = false;
};

// Reads the clock once. Unless peeking, the held peak decays. May start "ulvo-playing".
StatusFigures status_snapshot(Recording& recording, bool peek, const CoreServices& services);
StatusFigures status_snapshot(Recording& recording, bool peek, const CoreServices& services, Instant now);

// Closes a latched stall: its length in running time becomes a gap in the mixer.
void end_stall(Recording& recording, Instant now);

// active_secs plus the open running interval.
double recording_elapsed(const Recording& recording, Instant now);

}  // namespace capture
