#pragma once
// Counts every heap allocation of the process while counting is on: operator new and the C allocator
// (malloc, calloc, realloc), so that libogg's and libopus's buffers count too.
#include <cstdint>

namespace capture::bench {

void set_alloc_counting(bool on) noexcept;
std::uint64_t alloc_count() noexcept;

}  // namespace capture::bench
