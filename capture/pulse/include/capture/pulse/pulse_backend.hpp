#pragma once
// The sound-server backend: the microphone and the system sound through the PulseAudio client library,
// which also serves PipeWire through pipewire-pulse. libpulse finds the server by its own rules
// (PULSE_SERVER, then the user's runtime folder); the backend passes no server name and never starts one.
#include <expected>
#include <memory>
#include <vector>

#include "capture/audio_backend.hpp"

namespace capture::pulse {

class PulseBackend final : public AudioBackend {
 public:
  explicit PulseBackend(BackendServices services);

  // Starts "ulvo-system" (the monitor of the default output, or one process's streams when the source id
  // is a process id), then "ulvo-mic", and waits up to 1 s for their devices' descriptions.
  std::expected<StartedRun, CaptureError> start_run(std::shared_ptr<SharedMixer> mixer,
                                                    const CaptureRequest& request) override;
  std::expected<std::vector<AppAudio>, CaptureError> list_app_audio() override;

 private:
  BackendServices services_;
};

}  // namespace capture::pulse
