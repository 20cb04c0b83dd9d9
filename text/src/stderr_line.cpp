/*
 * Hands a byte range to standard error, advancing past whatever each write accepted until nothing
 * is left or a write fails.
 */
#include "ulvo/text/stderr_line.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ulvo::text {

void write_stderr_line(std::string_view line) noexcept {
  const char* p = line.data();
  std::size_t left = line.size();
  while (left > 0) {
    const ssize_t n = ::write(STDERR_FILENO, p, left);
    // Interrupted before anything was written, so the same bytes go again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

}  // namespace ulvo::text
