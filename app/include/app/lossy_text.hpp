#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace ulvo::app {

// The bytes as UTF-8 text, each maximal invalid subpart replaced by one U+FFFD (file paths on Linux are bytes).
std::string lossy_utf8(std::string_view bytes);
inline std::string path_text(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

}  // namespace ulvo::app
