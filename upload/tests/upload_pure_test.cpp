/*
 * Checks the pure helpers behind an upload: seconds as text, the query string, the bytes covered
 * by a list of part numbers, the number of parts a size needs, and the progress event. The table
 * tests hold inputs next to expected results, chosen around special doubles and the top of the
 * 64-bit range. The event test hands the emitter a sink that keeps what it receives, so it can
 * look at the payloads afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "upload/reach.hpp"
#include "upload/upload_query.hpp"

namespace ulvo::upload {
namespace {

// The sign of a NaN is dropped because NaN is tested before anything else, while -0.0 keeps its
// sign. 1e-7 is in the table because a general number format would switch to an exponent there.
TEST(UploadQuery, SecondsAreShortestFixedDecimals) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double value;
    std::string text;
  } cases[] = {
      {3600.0, "3600"},   {12.5, "12.5"}, {1e-7, "0.0000001"}, {61.5, "61.5"}, {nan, "NaN"},
      {-nan, "NaN"},      {inf, "inf"},   {-inf, "-inf"},      {-0.0, "-0"},  {0.1, "0.1"},
  };
  for (const Case& c : cases) EXPECT_EQ(seconds_text(c.value), c.text) << c.value;

  // Large values come out whole, in as many digits as the value has, and read back as the same double.
  std::string big = seconds_text(1e300);
  // 1 followed by 300 zeros makes 301 characters. The nearest double is not exactly that number,
  // so length, digits and the way back are checked instead of a literal text.
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_EQ(std::strtod(big.c_str(), nullptr), 1e300);

  // The extremes need the widest buffer and never fall into exponent form.
  std::string largest = seconds_text(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.find_first_of("e."), std::string::npos);
  std::string smallest = seconds_text(std::numeric_limits<double>::denorm_min());
  // The smallest double, 5e-324, is "0.", then 323 zeros, then the 5: 2 + 323 + 1 = 326
  // characters.
  EXPECT_EQ(smallest.size(), 326u);
  EXPECT_TRUE(smallest.starts_with("0.000")) << smallest;
  EXPECT_TRUE(smallest.ends_with("5")) << smallest;
  EXPECT_EQ(std::strtod(smallest.c_str(), nullptr), std::numeric_limits<double>::denorm_min());
}

// An absent duration or wall clock drops its key, but an empty client still leaves "client=" at
// the end. The client is encoded byte by byte, so é, two bytes in UTF-8, becomes %C3%A9.
TEST(UploadQuery, KeysInOrderOnlyTheClientEncoded) {
  struct Case {
    std::optional<double> duration;
    std::optional<double> wall_clock;
    std::int64_t interruptions;
    std::string client;
    std::string query;
  } cases[] = {
      {61.5, std::nullopt, 2, "a b", "interruptions=2&durationSec=61.5&client=a%20b"},
      {std::nullopt, std::nullopt, 0, "", "interruptions=0&client="},
      {std::nullopt, 12.5, -3, "x", "interruptions=-3&wallClockSec=12.5&client=x"},
      {3600.0, 3601.25, 1, R"({"a":"& = + % é"})",
       "interruptions=1&durationSec=3600&wallClockSec=3601.25&client=%7B%22a%22%3A%22%26%20%3D%20%2B%20%25%20%C3%A9%22%7D"},
      {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::infinity(), 0, "-._~",
       "interruptions=0&durationSec=NaN&wallClockSec=-inf&client=-._~"},
  };
  for (const Case& c : cases) {
    UploadRequest request;
    request.duration_sec = c.duration;
    request.wall_clock_sec = c.wall_clock;
    request.interruptions = c.interruptions;
    request.client = c.client;
    EXPECT_EQ(upload_query(request), c.query);
  }
}

// Part numbers start at 1, and part n covers the bytes from (n - 1) * part_size up to the next
// part or the total. With 2621440 bytes, part 3 starts at 2097152 and counts 524288.
TEST(ReachFigures, SentBytesCountsWhatHaveCovers) {
  constexpr std::uint64_t MiB = 1024 * 1024;
  // With parts of 2^40 bytes, part 4294967295 would start near 2^72, far beyond 64 bits, so it has
  // to count as 0.
  const std::uint64_t tera = std::uint64_t{1} << 40;
  struct Case {
    std::vector<std::uint32_t> have;
    std::uint64_t part_size;
    std::uint64_t total;
    std::uint64_t sent;
  } cases[] = {
      {{}, MiB, 2621440, 0},
      {{2}, MiB, 2621440, MiB},
      {{3}, MiB, 2621440, 2621440 - 2 * MiB},          // the short last part
      {{1, 1, 1}, MiB, 2621440, 3 * MiB},              // counted thrice; the event clamps it
      {{0, 9}, MiB, 2621440, 0},                        // no part 0, and part 9 starts past the end
      {{4294967295u}, tera, std::numeric_limits<std::uint64_t>::max(), 0},  // its offset does not fit
      {{2}, tera, 3 * tera, tera},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sent_bytes(c.have, c.part_size, c.total), c.sent) << ::testing::PrintToString(c.have);
  }
}

// Rounds up, and even an empty file needs one part. The last rows rule out (size + part_size - 1)
// / part_size: with both at top the sum wraps to top - 2 and the result would be 0.
TEST(ReachFigures, PartsNeededNeverWraps) {
  const std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t size;
    std::uint64_t part_size;
    std::uint64_t needed;
  } cases[] = {
      {0, 1024, 1}, {1, 1024, 1}, {1024, 1024, 1}, {1025, 1024, 2}, {2621440, 1048576, 3},
      {top, top, 1}, {top - 1, top, 1}, {top, 1, top}, {top, top - 1, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(parts_needed(c.size, c.part_size), c.needed) << c.size << "/" << c.part_size;
}

struct Recorded final : EventSink {
  std::vector<std::pair<std::string, Json>> events;
  void emit(std::string_view event, const Json& payload) noexcept override {
    events.emplace_back(std::string(event), payload);
  }
};

TEST(ReachFigures, EventClampsToTotalAndStaysQuietWithoutOne) {
  Recorded sink;
  ReachCounter counter{sink, "r1", 100};
  // base stands for the files already finished and sent for the current one; 60 + 70 = 130 is more
  // than the total, so 100 is reported.
  counter.base = 60;
  counter.sent = 70;
  emit_upload_reach(counter);
  ASSERT_EQ(sink.events.size(), 1u);
  EXPECT_EQ(sink.events[0].first, "ulvo://upload-reach");
  EXPECT_EQ(sink.events[0].second.dump(), R"({"recordingId":"r1","sent":100,"total":100})");

  // sent is still 70, so a plain sum would wrap to 69.
  counter.base = std::numeric_limits<std::uint64_t>::max();
  emit_upload_reach(counter);
  EXPECT_EQ(sink.events.back().second["sent"], 100u);  // saturated, not wrapped to a small figure

  // A total of 0 is also what an upload gets when a file's size cannot be read. No event is
  // emitted then, so the sink stays at two.
  ReachCounter unmeasured{sink, "r2", 0};
  unmeasured.sent = 5;
  emit_upload_reach(unmeasured);
  EXPECT_EQ(sink.events.size(), 2u);
}

}  // namespace
}  // namespace ulvo::upload
