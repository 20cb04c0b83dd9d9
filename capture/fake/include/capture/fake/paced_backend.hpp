#pragma once
// The sound system of the test host: real threads that play a steady sine per channel in real time, so the
// whole program records without a sound server. "ulvo-system" starts first, then "ulvo-mic", each through
// BackendServices::spawn. Every 10 ms chunk has a due time on the steady clock counted from the run's start,
// and the thread sleeps until it, so the stream keeps real-time pace without drifting; a late thread
// catches up. The device time is the chunk's first frame / 48000 since the run's start.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/fake/paced_config.hpp"

namespace capture::fake {

class PacedFakeBackend final : public AudioBackend {
 public:
  PacedFakeBackend(BackendServices services, PacedConfig config);

  std::expected<StartedRun, CaptureError> start_run(std::shared_ptr<SharedMixer> mixer,
                                                    const CaptureRequest& request) override;
  std::expected<std::vector<AppAudio>, CaptureError> list_app_audio() override;  // the config's apps

  const PacedConfig& config() const { return config_; }

 private:
  BackendServices services_;
  PacedConfig config_;
};

// Reads and checks the file now; make_audio_backend then answers a PacedFakeBackend with these settings
// instead of the defaults. The error is one line.
std::expected<void, std::string> use_paced_config_file(const std::filesystem::path& path);

}  // namespace capture::fake
