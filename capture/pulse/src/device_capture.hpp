#pragma once
// The bodies of the two device threads: "ulvo-mic" records the default input, "ulvo-system" either the
// monitor of the default output or, with a process id, that application's sound (ProcessFollower).
// Each answers an error for its thread-end line, or nothing when it ran until the stop.
#include <cstdint>
#include <expected>
#include <string_view>

#include "capture/capture_error.hpp"
#include "run_shared.hpp"

namespace capture::pulse {

inline constexpr std::chrono::milliseconds open_wait{5000};
inline constexpr std::string_view no_answer_5s = "the sound server did not answer within 5 s";

std::expected<void, CaptureError> capture_microphone(RunShared& run);
std::expected<void, CaptureError> capture_system_output(RunShared& run);

// A microphone failure is AccessDenied when its text says so, in any case.
CaptureError::Kind microphone_error_kind(std::string_view text);

}  // namespace capture::pulse
