#include "capture/log_sink.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace capture {

void StderrLogSink::line(std::string_view text) noexcept {
  try {
    std::string out;
    out.reserve(text.size() + 8);
    out.append("[ulvo] ").append(text).push_back('\n');
    const char* p = out.data();
    std::size_t left = out.size();
    while (left > 0) {
      const ssize_t n = ::write(STDERR_FILENO, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // nowhere to report a failing standard error
      p += n;
      left -= static_cast<std::size_t>(n);
    }
  } catch (...) {
    // Out of memory while logging: the line is lost, the caller goes on.
  }
}

LogSink& stderr_log_sink() noexcept {
  static StderrLogSink sink;
  return sink;
}

}  // namespace capture
