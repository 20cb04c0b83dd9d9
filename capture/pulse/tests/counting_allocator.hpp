#pragma once
// Counts operator new calls of the whole test program while counting is on (counting_allocator.cpp
// replaces the global allocation functions).
#include <cstdint>

namespace capture::pulse::testing {

class AllocationCount {
 public:
  AllocationCount();   // starts counting from 0
  ~AllocationCount();  // stops
  std::uint64_t so_far() const;
};

}  // namespace capture::pulse::testing
