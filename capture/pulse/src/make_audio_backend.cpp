// The backend choice of a program linked with the sound-server backend: the product records real sound.
#include "capture/pulse/pulse_backend.hpp"

namespace capture {

std::shared_ptr<AudioBackend> make_audio_backend(const BackendServices& services) {
  return std::make_shared<pulse::PulseBackend>(services);
}

}  // namespace capture
