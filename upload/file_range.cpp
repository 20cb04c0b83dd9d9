/*
 * Reads sizes and exact byte ranges from local files and turns each failure into a text for the
 * caller. read_range checks the range against the opened file before it allocates, then loops
 * until the buffer is full, so a caller gets all the bytes or an error, never a part.
 */
#include "upload/file_range.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "upload/checked_math.hpp"
#include "upload/texts.hpp"

namespace ulvo::upload {

namespace {

// Closes the descriptor on every way out of read_range. Keep it to one owner: a copy would close
// the same number twice.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string early_eof(const std::filesystem::path& path) {
  return "cannot read " + lossy_utf8(path.string()) + ": early eof";
}

}  // namespace

std::string file_error_text(const std::filesystem::path& path, const std::error_code& error) {
  const char* lead = error == std::errc::no_such_file_or_directory ? "no audio at " : "cannot read ";
  return lead + lossy_utf8(path.string()) + ": " + error.message();
}

std::expected<std::uint64_t, std::string> file_bytes(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(file_error_text(path, {errno, std::system_category()}));
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<std::vector<std::byte>, std::string> read_range(const std::filesystem::path& path,
                                                              std::uint64_t offset, std::size_t length) {
  // Reads errno when called, so it must directly follow the failed system call.
  auto os_failure = [&] { return std::unexpected(file_error_text(path, {errno, std::system_category()})); };
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return os_failure();
  // Comes after the open, so a missing file is an error even for an empty range.
  if (length == 0) return std::vector<std::byte>{};

  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return os_failure();
  // Without the overflow check, offset 2^64-1 with length 2 would wrap to an end of 1 and pass the
  // size test.
  auto end = checked_add(offset, length);
  if (!end) return std::unexpected(early_eof(path));
  // Checked against the size before the buffer is made: the service chooses these lengths.
  if (S_ISREG(info.st_mode) && *end > static_cast<std::uint64_t>(info.st_size)) {
    return std::unexpected(early_eof(path));
  }
  // A larger offset would not fit the signed off_t that pread takes.
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return std::unexpected(early_eof(path));

  std::vector<std::byte> buffer(length);
  std::size_t filled = 0;
  while (filled < length) {
    // pread may return less than asked, so each round continues behind what is already filled.
    ssize_t n = ::pread(file.fd, buffer.data() + filled, length - filled, static_cast<off_t>(offset + filled));
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    // The file can shrink after the size check; then the end comes early and the partial buffer is
    // dropped.
    if (n == 0) return std::unexpected(early_eof(path));
    filled += static_cast<std::size_t>(n);
  }
  return buffer;
}

}  // namespace ulvo::upload
