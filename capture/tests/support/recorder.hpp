#pragma once
// Drives a Mixer with synthetic audio the way two capture threads would: chunks of each source in turn,
// each stamped with its device time.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

#include "capture/mixer.hpp"

namespace capture::testing {

// Pushes mic[0…] and sys[0…] in alternating chunks of `chunk` samples; sample i of either has device time
// t0 + i / 48000. Either signal may be empty (that source delivers nothing).
void feed_alternating(Mixer& mixer, std::span<const float> mic, std::span<const float> sys, std::size_t chunk,
                      double t0 = 0.0);

// open_writer that must succeed.
std::unique_ptr<Mixer> open_or_die(const std::filesystem::path& path, LogSink& log);

}  // namespace capture::testing
