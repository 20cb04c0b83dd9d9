// The ring behind each track: growth reads zeros even over slots used before, and copies span the wrap.
#include <gtest/gtest.h>

#include <bit>
#include <numeric>
#include <vector>

#include "capture/sample_ring.hpp"

namespace capture {
namespace {

std::vector<float> contents(const SampleRing& ring) {
  std::vector<float> out(ring.size());
  ring.copy_out(0, ring.size(), out.data(), 1);
  return out;
}

TEST(SampleRing, GrowsWithZerosAndKeepsOrderAcrossTheWrap) {
  SampleRing ring;
  ring.grow_to(1000);
  const std::size_t capacity = ring.capacity();
  EXPECT_TRUE(std::has_single_bit(capacity));
  std::vector<float> ramp(1000);
  std::iota(ramp.begin(), ramp.end(), 1.0f);
  ring.write(0, ramp);
  ring.pop_front(900);  // head moves near the end of the storage
  EXPECT_EQ(ring.size(), 100u);
  EXPECT_EQ(ring[0], 901.0f);

  // Lengthen within the capacity: slots that held popped samples must read 0.0, and the new part wraps.
  ring.grow_to(capacity);
  EXPECT_EQ(ring.capacity(), capacity);
  const auto all = contents(ring);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(all[i], 901.0f + i);
  for (std::size_t i = 100; i < all.size(); ++i) ASSERT_EQ(all[i], 0.0f) << i;

  // A write across the wrap, read back through both copy paths.
  std::vector<float> mark(300, 7.0f);
  ring.write(capacity - 400, mark);
  EXPECT_EQ(ring[capacity - 400], 7.0f);
  EXPECT_EQ(ring[capacity - 101], 7.0f);
  EXPECT_EQ(ring[capacity - 100], 0.0f);

  // Growing beyond the capacity doubles it and keeps every sample in place.
  const auto before = contents(ring);
  ring.grow_to(capacity + 1);
  EXPECT_EQ(ring.capacity(), 2 * capacity);
  auto after = contents(ring);
  EXPECT_EQ(after.back(), 0.0f);
  after.pop_back();
  EXPECT_EQ(after, before);
}

TEST(SampleRing, StridedCopyFillsOneChannel) {
  SampleRing ring;
  ring.grow_to(1024);
  ring.pop_front(1020);
  ring.grow_to(8);  // four samples before the wrap, four after
  const std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8};
  ring.write(0, values);
  std::vector<float> frame(16, -1.0f);
  ring.copy_out(0, 8, frame.data() + 1, 2);
  for (std::size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(frame[2 * i], -1.0f);
    EXPECT_EQ(frame[2 * i + 1], values[i]);
  }
}

TEST(SampleRing, PopToEmptyAndNeverShrinks) {
  SampleRing ring;
  ring.grow_to(5000);
  const std::size_t capacity = ring.capacity();
  ring.pop_front(10000);
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(ring.capacity(), capacity);
  ring.grow_to(10);
  EXPECT_EQ(contents(ring), std::vector<float>(10, 0.0f));
}

}  // namespace
}  // namespace capture
