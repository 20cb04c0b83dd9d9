#pragma once
// The samples of one track that the mixer has not consumed yet: a circular buffer of floats with a
// power-of-two capacity. It grows by doubling and never shrinks, so a recording in its steady state
// pushes and pops without allocating.
#include <cstddef>
#include <memory>
#include <span>
#include <utility>

namespace capture {

class SampleRing {
 public:
  SampleRing() = default;
  SampleRing(SampleRing&& other) noexcept { *this = std::move(other); }
  SampleRing& operator=(SampleRing&& other) noexcept {
    data_ = std::move(other.data_);
    capacity_ = std::exchange(other.capacity_, 0);
    head_ = std::exchange(other.head_, 0);
    size_ = std::exchange(other.size_, 0);
    return *this;
  }

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::size_t capacity() const noexcept { return capacity_; }

  float operator[](std::size_t i) const noexcept { return data_[(head_ + i) & (capacity_ - 1)]; }
  float& operator[](std::size_t i) noexcept { return data_[(head_ + i) & (capacity_ - 1)]; }

  // Lengthens the ring to n samples (nothing when it is already that long); the new samples read 0.0.
  // Throws std::bad_alloc or std::length_error when the storage cannot grow.
  void grow_to(std::size_t n);

  // Drops the first n samples (at most size()).
  void pop_front(std::size_t n) noexcept;

  // Overwrites samples pos … pos + src.size() - 1, which must lie within size().
  void write(std::size_t pos, std::span<const float> src) noexcept;

  // Copies count samples from pos on (within size()) to dst, dst, dst + stride, …: the stride lets a
  // track fill one channel of an interleaved frame.
  void copy_out(std::size_t pos, std::size_t count, float* dst, std::size_t stride) const noexcept;

 private:
  std::unique_ptr<float[]> data_;
  std::size_t capacity_ = 0;  // 0 or a power of two
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace capture
