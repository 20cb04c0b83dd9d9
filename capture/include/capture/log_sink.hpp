#pragma once
// Where the capture code's diagnostic lines go. The default writes "[ulvo] " + text + "\n" to standard
// error in one write, so lines from several threads never interleave; tests put in their own sink.
#include <string_view>

namespace capture {

class LogSink {
 public:
  virtual ~LogSink() = default;
  virtual void line(std::string_view text) noexcept = 0;
};

class StderrLogSink final : public LogSink {
 public:
  void line(std::string_view text) noexcept override;
};

// The process's standard-error sink.
LogSink& stderr_log_sink() noexcept;

}  // namespace capture
