/*
 * Keeps fake time as one atomic count of nanoseconds, from which the steady instant and the
 * wall-clock milliseconds are both worked out on each read.
 */
#include "capture/fake/fake_clock.hpp"

#include <cmath>

namespace capture::fake {

std::chrono::steady_clock::time_point FakeClock::now() const {
  return origin + std::chrono::duration_cast<std::chrono::steady_clock::duration>(elapsed());
}

std::uint64_t FakeClock::now_ms() const {
  const std::int64_t ns = ns_.load();
  // Plain division would round towards zero: -1 ns must give -1 ms, and does, as -((1 + 999'999) /
  // 1'000'000).
  const std::int64_t ms = ns >= 0 ? ns / 1'000'000 : -((-ns + 999'999) / 1'000'000);  // rounded down
  if (ms < 0 && static_cast<std::uint64_t>(-ms) > base_ms_) return 0;
  return ms < 0 ? base_ms_ - static_cast<std::uint64_t>(-ms) : base_ms_ + static_cast<std::uint64_t>(ms);
}

void FakeClock::set(double seconds) noexcept { ns_.store(std::llround(seconds * 1e9)); }

void FakeClock::advance(std::chrono::nanoseconds by) noexcept { ns_.fetch_add(by.count()); }

double FakeClock::seconds() const noexcept { return static_cast<double>(ns_.load()) / 1e9; }

}  // namespace capture::fake
