#include "capture/log_sink.hpp"

#include <string>

#include <ulvo/text/stderr_line.hpp>

namespace capture {

void StderrLogSink::line(std::string_view text) noexcept {
  try {
    std::string out;
    out.reserve(text.size() + 8);
    out.append("[ulvo] ").append(text).push_back('\n');
    ulvo::text::write_stderr_line(out);
  } catch (...) {
    // Out of memory while logging: the line is lost, the caller goes on.
  }
}

LogSink& stderr_log_sink() noexcept {
  static StderrLogSink sink;
  return sink;
}

}  // namespace capture
