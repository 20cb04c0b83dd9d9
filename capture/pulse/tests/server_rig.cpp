/*
 * Builds a capture core over the PulseAudio backend and turns a finished recording into data a
 * test can measure. Backend and core get the same clock, log and spawn service, so the log lines
 * of both end up in one sink. A stop runs through the core, decodes the file named in its report
 * and splits it into two channels; each failure on that path comes back as text.
 */
#include "server_rig.hpp"

#include <unistd.h>

#include "controlled_spawn.hpp"

namespace capture::pulse::testing {

// Wall-clock milliseconds since the epoch, unlike now(), which is monotonic. A time before the
// epoch reads 0, as the unsigned cast would turn it into a huge number.
std::uint64_t SteadyClock::now_ms() const {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

BackendServices backend_services(std::shared_ptr<LogSink> log) {
  BackendServices services;
  services.clock = std::make_shared<SteadyClock>();
  services.log = std::move(log);
  services.spawn = capture::testing::kernel_named_spawn();
  return services;
}

ServerRig::ServerRig() {
  const BackendServices services = backend_services(log_);
  backend_ = std::make_shared<PulseBackend>(services);
  CoreServices core;
  core.backend = backend_;
  core.clock = services.clock;
  core.log = log_;
  core.spawn = services.spawn;
  core.app_data_dir = [dir = dir_.path()]() -> std::expected<std::filesystem::path, std::string> { return dir / "data"; };
  core.own_pid = own_pid();
  core_ = std::make_unique<CaptureCore>(std::move(core));
}

// The shutdown runs while every member is still alive; after it core, backend, log and folder are
// destroyed in that order.
ServerRig::~ServerRig() { core_->shutdown(); }

std::uint32_t ServerRig::own_pid() const { return static_cast<std::uint32_t>(::getpid()); }

std::expected<Finished, std::string> ServerRig::stop() {
  auto report = core_->stop_capture();
  if (!report) return std::unexpected("the stop failed: " + report.error().text());
  Finished f{*report, capture::testing::decode_opus_file(report->path), {}, {}};
  if (!f.decoded.opened()) return std::unexpected("the file does not decode: " + report->path.string());
  if (f.decoded.channels != 2) return std::unexpected("the file is not stereo");
  const std::size_t frames = f.decoded.frames();
  f.left.resize(frames);
  f.right.resize(frames);
  // The samples are interleaved: frame 3 takes its left from sample 6 and its right from sample 7.
  for (std::size_t i = 0; i < frames; ++i) {
    f.left[i] = f.decoded.pcm[2 * i];
    f.right[i] = f.decoded.pcm[2 * i + 1];
  }
  return f;
}

std::vector<std::string> ServerRig::lines_starting(std::string_view prefix) const {
  std::vector<std::string> out;
  for (auto& l : log_->lines()) {
    if (l.starts_with(prefix)) out.push_back(l);
  }
  return out;
}

std::string ServerRig::all_lines() const {
  std::string out;
  for (auto& l : log_->lines()) out += "  " + l + "\n";
  return out;
}

}  // namespace capture::pulse::testing
