#pragma once
// The thread CPU time spent inside opus_encode_float: the benchmark executable interposes the function
// and forwards to libopus, so the pipeline's own overhead shows as the rest.
#include <cstdint>

namespace capture::bench {

std::uint64_t encode_cpu_ns() noexcept;
std::uint64_t encode_calls() noexcept;
void reset_encode_timer() noexcept;

}  // namespace capture::bench
