#include "capture/fake/speech_gate.hpp"

#include <algorithm>

namespace capture::fake {

bool SpeechGate::on_at(std::int64_t ms) {
  if (ms < 0) return false;
  constexpr std::uint32_t choices = (longest_ms - shortest_ms) / 10 + 1;
  while (toggles_.empty() || toggles_.back() <= ms) {
    const std::int64_t last = toggles_.empty() ? 0 : toggles_.back();
    toggles_.push_back(last + shortest_ms + 10 * static_cast<std::int64_t>(generator_() % choices));
  }
  // Flips strictly before or at `ms`: an even count means the voice is on.
  const auto flips = std::upper_bound(toggles_.begin(), toggles_.end(), ms) - toggles_.begin();
  return flips % 2 == 0;
}

float hashed_noise(std::uint64_t seed, std::uint64_t index) {
  // splitmix64 over the pair.
  std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + index + 0x632BE59BD9B4E019ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<float>(static_cast<double>(z >> 11) / 9007199254740992.0 * 2.0 - 1.0);  // 2^53
}

}  // namespace capture::fake
