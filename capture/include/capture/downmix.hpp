#pragma once
// The mono mix-down of one interleaved device packet, done by the capture thread outside the mixer's lock.
#include <cstddef>
#include <span>
#include <vector>

namespace capture {

// Adds frame i's mix (the sum of its channels, divided by the channel count when `average` is set) into
// out[i], lengthening `out` with zeros to the packet's frame count and never shortening it. A trailing
// partial frame is ignored; zero channels add nothing. A caller that reuses `out` zeroes it first.
// The microphone sums its channels (average false), the system sound averages them (average true).
void downmix_to_mono(bool average, std::span<const float> interleaved, std::size_t channels, std::vector<float>& out);

}  // namespace capture
