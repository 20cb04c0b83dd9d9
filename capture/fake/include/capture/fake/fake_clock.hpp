#pragma once
// A clock the test moves by hand. The steady instants start at a fixed origin far from the clock's epoch
// (code that keeps a default-constructed instant for "never" must not meet it), and the wall clock at a
// fixed date, so a test's times are the same on every run. Safe to read from any thread while the test
// thread moves it.
#include <atomic>
#include <chrono>
#include <cstdint>

#include "capture/audio_backend.hpp"

namespace capture::fake {

class FakeClock final : public Clock {
 public:
  static constexpr std::uint64_t default_base_ms = 1734000000123;  // 2024-12-12, a Thursday
  static constexpr std::chrono::steady_clock::time_point origin{std::chrono::hours(24)};

  explicit FakeClock(std::uint64_t base_ms = default_base_ms) noexcept : base_ms_(base_ms) {}

  std::chrono::steady_clock::time_point now() const override;
  // base_ms + the fake time in whole ms; 0 when a negative fake time would reach before 1970.
  std::uint64_t now_ms() const override;

  // The fake time since the origin. Nothing stops a test from moving it backwards.
  void set(double seconds) noexcept;
  void advance(std::chrono::nanoseconds by) noexcept;
  std::chrono::nanoseconds elapsed() const noexcept { return std::chrono::nanoseconds(ns_.load()); }
  double seconds() const noexcept;

 private:
  const std::uint64_t base_ms_;
  std::atomic<std::int64_t> ns_{0};
};

}  // namespace capture::fake
