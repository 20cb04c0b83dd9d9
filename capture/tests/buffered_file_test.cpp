// The 8 KiB write buffer: what reaches the disk when, in order, and bounded after a failure.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "capture/buffered_file.hpp"
#include "opus_decode.hpp"
#include "temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;

std::vector<unsigned char> bytes_from(unsigned char first, std::size_t n) {
  std::vector<unsigned char> v(n);
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST(BufferedFile, SmallWritesWaitLargeOnesGoStraightThroughInOrder) {
  TempDir dir;
  auto file = BufferedFile::create(dir / "f.bin");
  ASSERT_TRUE(file) << file.error();
  const auto a = bytes_from(0, 100);
  const auto b = bytes_from(100, 8000);
  const auto c = bytes_from(7, 9000);
  std::vector<unsigned char> expected;

  ASSERT_TRUE(file->write(a));
  EXPECT_EQ(read_bytes(dir / "f.bin").size(), 0u);  // buffered
  ASSERT_TRUE(file->write(b));                      // fits: 8100 of 8192
  EXPECT_EQ(read_bytes(dir / "f.bin").size(), 0u);
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), b.begin(), b.end());
  ASSERT_TRUE(file->write(c));  // does not fit: the buffer goes first, then c straight to the file
  expected.insert(expected.end(), c.begin(), c.end());
  EXPECT_EQ(read_bytes(dir / "f.bin"), expected);
  EXPECT_EQ(file->buffered(), 0u);

  ASSERT_TRUE(file->write(a));
  ASSERT_TRUE(file->write(a));
  EXPECT_EQ(file->buffered(), 200u);
  ASSERT_TRUE(file->flush());
  expected.insert(expected.end(), a.begin(), a.end());
  expected.insert(expected.end(), a.begin(), a.end());
  EXPECT_EQ(read_bytes(dir / "f.bin"), expected);

  ASSERT_TRUE(file->write(a));
  { auto moved = std::move(*file); }  // the destructor writes what is buffered
  expected.insert(expected.end(), a.begin(), a.end());
  EXPECT_EQ(read_bytes(dir / "f.bin"), expected);
}

TEST(BufferedFile, FailedWritesDropTheirBytes) {
  auto file = BufferedFile::create("/dev/full");
  ASSERT_TRUE(file) << file.error();
  const auto small = bytes_from(0, 5000);
  ASSERT_TRUE(file->write(small));  // buffered only
  const auto r = file->write(small);  // the buffer must go first, and cannot
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No space left on device");
  EXPECT_EQ(file->buffered(), 0u);
  const auto big = bytes_from(0, 9000);
  EXPECT_EQ(file->write(big).error(), "No space left on device");
  EXPECT_EQ(file->buffered(), 0u);
  EXPECT_TRUE(file->flush());  // nothing left to write
}

}  // namespace
}  // namespace capture
