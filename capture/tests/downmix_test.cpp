// The mono mix-down of device packets: the microphone sums, the system averages, and both add into `out`.
#include <gtest/gtest.h>

#include <vector>

#include "capture/downmix.hpp"

namespace capture {
namespace {

// A frame is one sample per channel, and its sum or average is added to the sample of the same
// index in `out`. For {0.6, 0.2, -0.4, 0.4} in two channels the averages are 0.4 and 0. Sums may
// pass 1.0, as 0.6 + 0.6 = 1.2 shows: nothing is clipped here.
TEST(Downmix, Table) {
  const struct {
    const char* name;
    bool average;
    std::vector<float> interleaved;
    std::size_t channels;
    std::vector<float> out_before;
    std::vector<float> out_after;
  } cases[] = {
      {"stereo mic sums", false, {0.6f, 0.6f, 0.25f, 0.5f}, 2, {}, {1.2f, 0.75f}},
      {"stereo system averages", true, {0.6f, 0.2f, -0.4f, 0.4f}, 2, {}, {0.4f, 0.0f}},
      {"adds into what is there", false, {0.25f, 0.25f}, 2, {1.0f}, {1.5f}},
      {"lengthens with zeros", true, {0.5f, 0.5f, 0.5f}, 1, {0.25f}, {0.75f, 0.5f, 0.5f}},
      {"never shortens", false, {0.5f}, 1, {0.0f, 2.0f, 3.0f}, {0.5f, 2.0f, 3.0f}},
      {"zero channels adds nothing", false, {0.5f, 0.5f}, 0, {1.0f}, {1.0f}},
      {"a trailing partial frame is ignored", true, {0.2f, 0.4f, 0.6f, 9.0f}, 3, {}, {0.4f}},
      {"six channels averaged", true, {1, 1, 1, 1, 1, 1}, 6, {}, {1.0f}},
  };
  for (const auto& c : cases) {
    // A copy, because downmix_to_mono changes its last argument in place.
    std::vector<float> out = c.out_before;
    downmix_to_mono(c.average, c.interleaved, c.channels, out);
    // Fatal, since the loop indexes out_after by the size of `out`.
    ASSERT_EQ(out.size(), c.out_after.size()) << c.name;
    for (std::size_t i = 0; i < out.size(); ++i) EXPECT_FLOAT_EQ(out[i], c.out_after[i]) << c.name << " at " << i;
  }
}

}  // namespace
}  // namespace capture
