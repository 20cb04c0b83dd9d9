#pragma once
// The capture core on the sound-server backend, as the product builds it: the real clock, real threads
// named for the kernel, a log the test can read, and a recordings folder of its own. A stop answers the
// report together with the decoded file.
#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture_core.hpp"
#include "capture/pulse/pulse_backend.hpp"
#include "memory_log_sink.hpp"
#include "opus_decode.hpp"
#include "temp_dir.hpp"

namespace capture::pulse::testing {

class SteadyClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return std::chrono::steady_clock::now(); }
  std::uint64_t now_ms() const override;
};

struct Finished {
  RecordingReport report;
  capture::testing::Decoded decoded;
  std::vector<float> left, right;  // the two channels of the decoded file
};

// The services a backend gets from the plug-in, with this log.
BackendServices backend_services(std::shared_ptr<LogSink> log);

class ServerRig {
 public:
  ServerRig();
  ~ServerRig();
  ServerRig(const ServerRig&) = delete;
  ServerRig& operator=(const ServerRig&) = delete;

  CaptureCore& core() { return *core_; }
  AudioBackend& backend() { return *backend_; }
  std::uint32_t own_pid() const;

  // Stops and finishes the open recording, then decodes its file.
  std::expected<Finished, std::string> stop();

  std::vector<std::string> lines() const { return log_->lines(); }
  // The log lines that begin with `prefix`.
  std::vector<std::string> lines_starting(std::string_view prefix) const;
  std::string all_lines() const;

 private:
  capture::testing::TempDir dir_;
  std::shared_ptr<capture::testing::MemoryLogSink> log_ = std::make_shared<capture::testing::MemoryLogSink>();
  std::shared_ptr<PulseBackend> backend_;
  std::unique_ptr<CaptureCore> core_;
};

}  // namespace capture::pulse::testing
