/*
 * Defines opus_encode_float in the executable so that calls bound to it are timed and then passed
 * to libopus. The wrapper finds the real function, reads the thread's CPU clock on either side of
 * the call, and adds the difference to totals that last until reset_encode_timer clears them.
 */
#include "capture_encode_timer.hpp"

#include <dlfcn.h>
#include <opus.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace {

using EncodeFloat = opus_int32 (*)(OpusEncoder*, const float*, int, unsigned char*, opus_int32);

// Plain integers, not atomics, so encoding, reading and resetting must not overlap across threads.
std::uint64_t spent_ns = 0;
std::uint64_t calls = 0;

std::uint64_t thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1000000000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

EncodeFloat real_encode() {
  // RTLD_NEXT searches past this object, which keeps the wrapper from finding itself. The static
  // makes the lookup happen once.
  static const EncodeFloat real = [] {
    auto* f = reinterpret_cast<EncodeFloat>(dlsym(RTLD_NEXT, "opus_encode_float"));
    if (f == nullptr) {
      std::fprintf(stderr, "capture_pipeline_bench: libopus's opus_encode_float not found\n");
      std::abort();
    }
    return f;
  }();
  return real;
}

}  // namespace

extern "C" opus_int32 opus_encode_float(OpusEncoder* st, const float* pcm, int frame_size, unsigned char* data,
                                        opus_int32 max_data_bytes) {
  // Resolved before the first clock reading, so the symbol lookup is not charged to encoding.
  const EncodeFloat real = real_encode();
  const std::uint64_t t0 = thread_cpu_ns();
  const opus_int32 n = real(st, pcm, frame_size, data, max_data_bytes);
  spent_ns += thread_cpu_ns() - t0;
  ++calls;
  return n;
}

namespace capture::bench {
std::uint64_t encode_cpu_ns() noexcept { return spent_ns; }
std::uint64_t encode_calls() noexcept { return calls; }
void reset_encode_timer() noexcept {
  spent_ns = 0;
  calls = 0;
}
}  // namespace capture::bench
