#pragma once
// Waiting for another thread to reach a state, bounded, instead of sleeping a fixed time and hoping.

#include <chrono>
#include <thread>

namespace ulvo::upload::testing {

template <class Done>
bool within_30s(Done done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace ulvo::upload::testing
