#pragma once
// The paced fake's settings, from a JSON file the test host is given. All keys are optional; an unknown key
// or a value of the wrong kind is refused with a one-line reason naming the key:
//   { "microphone": { "hz": 440, "dbfs": -12, "name": "Fake Microphone",
//                     "failToOpen": "no such device", "stopAfterSec": 5 },
//     "system":     { … the same keys, 1000 Hz and "Fake Output" by default … },
//     "apps": [ { "pid": 4242, "image": "zoom", "active": true } ] }
// "failToOpen": the channel's thread ends at once with that error on the log (the start still succeeds).
// "stopAfterSec": the channel delivers no packet that starts at or after that many seconds, like a stalled
// device. In "apps", "pid" is required; "image" defaults to "" and "active" to false.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_backend.hpp"

namespace capture::fake {

struct PacedChannel {
  double hz = 440;
  double dbfs = -12;
  std::string name;
  std::optional<std::string> fail_to_open;
  std::optional<double> stop_after_sec;
};

struct PacedConfig {
  PacedChannel microphone{440, -12, "Fake Microphone", {}, {}};
  PacedChannel system{1000, -12, "Fake Output", {}, {}};
  std::vector<AppAudio> apps;
};

// The error names the key, e.g. "microphone.hz: must be a number above 0 and below 24000".
std::expected<PacedConfig, std::string> parse_paced_config(std::string_view json_text);
// The error starts with the path: "{path}: {reason}" ("no file named" for an empty path).
std::expected<PacedConfig, std::string> read_paced_config(const std::filesystem::path& path);

}  // namespace capture::fake
