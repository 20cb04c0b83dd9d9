/*
 * Alternates poll and read on a pipe, so a silent child cannot hold the caller past the deadline.
 */
#include "pipe_reader.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace capture::testing {

PipeEnd read_pipe(int fd, std::chrono::steady_clock::time_point deadline, std::string& output, std::size_t enough) {
  char buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Less than 1 ms truncates to 0 and ends the wait. A negative timeout must not reach poll,
    // which would then wait without limit.
    if (left.count() <= 0) return PipeEnd::Deadline;
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r <= 0) continue;  // interrupted, or the deadline, which the next turn sees
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return PipeEnd::Closed;
    output.append(buffer, static_cast<std::size_t>(n));
    // Bytes already in output on entry count towards enough.
    if (enough > 0 && output.size() >= enough) return PipeEnd::Enough;
  }
}

}  // namespace capture::testing
