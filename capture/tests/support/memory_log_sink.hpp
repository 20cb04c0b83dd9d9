/*
 * Collects log lines in memory under a mutex, so one thread may write while another reads. lines()
 * returns a copy, which later writes leave unchanged.
 */
#pragma once
// Keeps the log lines a test's mixer writes.
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/log_sink.hpp"

namespace capture::testing {

class MemoryLogSink final : public LogSink {
 public:
  void line(std::string_view text) noexcept override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(text);
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace capture::testing
