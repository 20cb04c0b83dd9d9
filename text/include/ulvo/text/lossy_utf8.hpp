#pragma once
// Outside bytes as text: the JSON writer refuses invalid UTF-8, and Linux paths, device names and the
// service's bodies are plain bytes.
#include <filesystem>
#include <string>
#include <string_view>

namespace ulvo::text {

// Valid UTF-8 stays as it is; each maximal invalid subpart (the bytes that could still have begun a valid
// sequence) becomes one U+FFFD. Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::string lossy_utf8(std::string_view bytes);

// The path's bytes as lossy UTF-8 text.
std::string path_text(const std::filesystem::path& path);

}  // namespace ulvo::text
