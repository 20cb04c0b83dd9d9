/*
 * Keeps float samples in a circular block whose capacity grow_to rounds up to a power of two, so a
 * mask turns a logical position into a slot. Growing zero-fills the new samples, and a larger
 * block also puts the oldest sample back at slot 0. Reads and writes go in at most two runs and
 * don't check positions against size_, so callers must grow the ring first.
 */
#include "capture/sample_ring.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

namespace capture {

void SampleRing::grow_to(std::size_t n) {
  if (n <= size_) return;
  if (n > capacity_) {
    // The bound is the largest power of two of size_t, in bytes, so neither bit_ceil nor the
    // allocation size can overflow.
    if (n > (std::numeric_limits<std::size_t>::max() / 2 + 1) / sizeof(float)) {
      throw std::length_error("sample ring too long");
    }
    const std::size_t new_capacity = std::max<std::size_t>(std::bit_ceil(n), 1024);
    auto fresh = std::make_unique<float[]>(new_capacity);  // value-initialised: zeros
    if (size_ > 0) copy_out(0, size_, fresh.get(), 1);
    data_ = std::move(fresh);
    capacity_ = new_capacity;
    head_ = 0;
    size_ = n;  // everything past the old samples is already zero
    return;
  }
  // Slots past the end may hold samples popped earlier: clear them.
  const std::size_t mask = capacity_ - 1;
  // With capacity 1024, head_ 1000, size_ 20 and n 40, first is 1020: 4 slots are cleared there
  // and 16 from slot 0.
  const std::size_t first = (head_ + size_) & mask;
  const std::size_t count = n - size_;
  const std::size_t run = std::min(count, capacity_ - first);
  std::fill_n(data_.get() + first, run, 0.0f);
  std::fill_n(data_.get(), count - run, 0.0f);
  size_ = n;
}

void SampleRing::pop_front(std::size_t n) noexcept {
  n = std::min(n, size_);
  size_ -= n;
  head_ = size_ == 0 ? 0 : (head_ + n) & (capacity_ - 1);
}

void SampleRing::write(std::size_t pos, std::span<const float> src) noexcept {
  if (src.empty()) return;
  const std::size_t first = (head_ + pos) & (capacity_ - 1);
  const std::size_t run = std::min(src.size(), capacity_ - first);
  std::copy_n(src.data(), run, data_.get() + first);
  std::copy_n(src.data() + run, src.size() - run, data_.get());
}

void SampleRing::copy_out(std::size_t pos, std::size_t count, float* dst, std::size_t stride) const noexcept {
  if (count == 0) return;
  const std::size_t first = (head_ + pos) & (capacity_ - 1);
  const std::size_t run = std::min(count, capacity_ - first);
  const float* a = data_.get() + first;
  for (std::size_t i = 0; i < run; ++i) dst[i * stride] = a[i];
  const float* b = data_.get();
  float* rest = dst + run * stride;
  for (std::size_t i = 0; i < count - run; ++i) rest[i * stride] = b[i];
}

}  // namespace capture
