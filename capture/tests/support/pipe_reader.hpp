#pragma once
// Reading a child's output pipe with a deadline, for the test runners of tools and players.
#include <chrono>
#include <cstddef>
#include <string>

namespace capture::testing {

enum class PipeEnd {
  Closed,    // every writer closed it: the child has ended, or handed its output to no one
  Deadline,  // the deadline passed first
  Enough,    // `enough` bytes have come
};

// Appends what comes on fd to `output` until one of the ends above. The caller owns fd and the child.
PipeEnd read_pipe(int fd, std::chrono::steady_clock::time_point deadline, std::string& output, std::size_t enough = 0);

}  // namespace capture::testing
