#pragma once
// Outside bytes as text: the JSON writer refuses invalid UTF-8, and Linux paths, device names and the
// service's bodies are plain bytes.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ulvo::text {

// Valid UTF-8 stays as it is; each maximal invalid subpart (the bytes that could still have begun a valid
// sequence) becomes one U+FFFD. Overlong forms, surrogates and code points above U+10FFFF are invalid.
std::string lossy_utf8(std::string_view bytes);

// The path's bytes as lossy UTF-8 text.
std::string path_text(const std::filesystem::path& path);

// The code points of valid UTF-8, by the same rules; none when any sequence is invalid or cut short.
std::optional<std::u32string> code_points(std::string_view utf8);
// The UTF-8 of code points, each of which must be a Unicode scalar value (no surrogate, none above U+10FFFF).
std::string utf8_of(std::u32string_view points);

}  // namespace ulvo::text
