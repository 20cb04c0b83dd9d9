#pragma once
// The watchdog's two decisions; the tick itself is CaptureCore::watchdog_tick.
#include <cstdint>
#include <optional>

#include "capture/recording.hpp"

namespace capture {

// 0 s before the first attempt, then 1, 2, 4, 8 and from then on 16 s between attempts.
double rebuild_backoff_secs(std::uint32_t attempts);

// A stalled capture that is not being rebuilt: now when it was never rebuilt, else once the back-off since
// the last rebuild has passed.
bool should_rebuild(bool stalled, bool rebuilding, std::uint32_t attempts, std::optional<double> secs_since_rebuild);

// A channel that is on runs on another device than the one chosen, or fell back while a switch is pending.
bool device_switch_wanted(const Recording& recording);

}  // namespace capture
