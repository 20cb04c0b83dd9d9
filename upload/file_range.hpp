#pragma once
// Reading one stretch of a local file for a request body, and the texts of failed file access.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace ulvo::upload {

// "no audio at {path}: {error}" when the file does not exist, else "cannot read {path}: {error}"; the path is
// shown lossily.
std::string file_error_text(const std::filesystem::path& path, const std::error_code& error);

// The file's current size, or the file_error_text of why it cannot be read.
std::expected<std::uint64_t, std::string> file_bytes(const std::filesystem::path& path);

// Exactly `length` bytes from `offset`, opening the file anew. A stretch that runs past the end (or whose end
// does not fit in 64 bits) fails with "early eof" before anything is allocated. Length 0 gives an empty result,
// even past the end.
std::expected<std::vector<std::byte>, std::string> read_range(const std::filesystem::path& path,
                                                              std::uint64_t offset, std::size_t length);

}  // namespace ulvo::upload
