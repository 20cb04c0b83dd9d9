#pragma once
// The applications that play on the default output, as the sound server sees them: one entry per process
// with a sink-input on the default sink, active when any of its streams is not corked.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/capture_error.hpp"

namespace capture::pulse {

// On the caller's thread, with its own connection; the whole call has 2 s.
std::expected<std::vector<AppAudio>, CaptureError> list_app_audio();

// The executable's file name from /proc/<pid>/exe (without a " (deleted)" mark); when that cannot be read
// (another user's process, a sandbox's pid) the binary the client named itself; otherwise "".
std::string process_image_name(std::uint32_t pid, std::string_view client_binary);

}  // namespace capture::pulse
