#pragma once
// Lossy UTF-8: the JSON writer refuses invalid UTF-8, and Linux paths and device names are plain bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace capture {

// Copies valid UTF-8 unchanged; each maximal invalid subsequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The path's bytes as lossy UTF-8 text.
std::string path_text(const std::filesystem::path& path);

}  // namespace capture
