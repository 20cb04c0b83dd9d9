#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace ulvo::upload {

// Deletes a recording's pieces folder and then the recording file. When the folder cannot be removed, the
// file is kept. What is already gone counts as deleted.
std::expected<void, std::string> discard_local_body(std::string_view path);

}  // namespace ulvo::upload
