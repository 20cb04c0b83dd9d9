#include "upload/discard.hpp"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "upload/pieces.hpp"

namespace ulvo::upload {

namespace fs = std::filesystem;

namespace {

// Fixed text, the run of 22 spaces before the dash included.
constexpr std::string_view kRecordingKept =
    "                      \xE2\x80\x94 the recording is kept rather than half-deleted";

}  // namespace

std::expected<void, std::string> discard_local_body(std::string_view path) {
  const std::string given(path);
  const fs::path recording{given};

  // The pieces go first: when one of them cannot be removed, the recording is still whole and the command can
  // simply be run again, instead of leaving pieces that no recording owns.
  if (auto folder = pieces_dir(recording)) {
    std::error_code error;
    // Never follows a symbolic link in the folder, so nothing outside it is touched.
    fs::remove_all(*folder, error);
    if (error && error != std::errc::no_such_file_or_directory) {
      return std::unexpected("cannot delete the segments of " + given + ": " + error.message() +
                             std::string(kRecordingKept));
    }
  }

  // unlink rather than fs::remove, which would also take an empty directory found at the recording's path.
  if (::unlink(recording.c_str()) != 0) {
    const int failure = errno;
    if (failure != ENOENT) {
      const std::error_code error(failure, std::system_category());
      return std::unexpected("cannot delete " + given + ": " + error.message());
    }
  }
  return {};
}

}  // namespace ulvo::upload
