#pragma once
// The meeting applications the page offers to record: which executables are known, and how the playing
// applications of the default output become the ranked list that list_sources answers.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/capture_error.hpp"
#include "capture/records.hpp"

namespace capture {

struct MeetingApp {
  std::string_view executable;  // lower case
  std::string_view display_name;
};

// The Windows executables, in the table's order.
extern const std::array<MeetingApp, 11> MEETING_APPS;
// The same applications' Linux binaries (Webex has none known for sure).
extern const std::array<MeetingApp, 17> LINUX_MEETING_APPS;

// The display name of a known meeting application, by its executable's file name compared after
// lower-casing each code point; nothing for any other name.
std::optional<std::string> meeting_app_name(std::string_view file_name);

// Pure: drops pid 0, the own pid and unreadable names, keeps meeting applications and active ones, sorts
// (in a call, then meeting applications, then by lower-cased name) and drops a name equal to the one just
// before it.
std::vector<CaptureSource> rank_sources(std::vector<AppAudio> listing, std::uint32_t own_pid);

// The backend's listing followed by rank_sources.
std::expected<std::vector<CaptureSource>, CaptureError> list_audio_sessions(AudioBackend& backend,
                                                                            std::uint32_t own_pid);

// Whether any kept entry is active; false when the listing fails.
bool refresh_playing_sessions(AudioBackend& backend, std::uint32_t own_pid);

}  // namespace capture
