#pragma once
// Talk-like on/off bursts for a speech-like tone: sound and pause alternate in runs of 100 to 600 ms (in
// 10 ms steps), drawn from a seeded generator. The same seed gives the same bursts on every machine: the
// draws use the generator's raw output, whose sequence the standard fixes (the distributions' is not).
#include <cstdint>
#include <random>
#include <vector>

namespace capture::fake {

class SpeechGate {
 public:
  static constexpr std::int64_t shortest_ms = 100;
  static constexpr std::int64_t longest_ms = 600;

  explicit SpeechGate(std::uint32_t seed) : generator_(seed) {}

  // Whether the voice sounds at `ms` after the gate's start (it starts with sound). Negative is a pause.
  bool on_at(std::int64_t ms);

 private:
  std::mt19937 generator_;
  std::vector<std::int64_t> toggles_;  // ms at which the state flips, increasing; drawn as needed
};

// A reproducible value in [-1, 1] for sample `index` of stream `seed`, for a floor of faint noise that does
// not depend on how the samples are fetched.
float hashed_noise(std::uint64_t seed, std::uint64_t index);

}  // namespace capture::fake
