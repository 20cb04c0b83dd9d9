/*
 * Folds interleaved audio into one channel, as the sum or the average of each frame.
 */
#include "capture/downmix.hpp"

namespace capture {

void downmix_to_mono(bool average, std::span<const float> interleaved, std::size_t channels, std::vector<float>& out) {
  if (channels == 0) return;
  const std::size_t frames = interleaved.size() / channels;
  if (out.size() < frames) out.resize(frames, 0.0f);
  const float divisor = average ? static_cast<float>(channels) : 1.0f;
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    // Adds to what out already holds, so the caller clears it for a fresh chunk.
    out[i] += sum / divisor;
  }
}

}  // namespace capture
