// A file cut off anywhere (a crash) plays up to its last complete page, sample for sample.
#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "capture/mixer.hpp"
#include "memory_log_sink.hpp"
#include "ogg_pages.hpp"
#include "opus_decode.hpp"
#include "recorder.hpp"
#include "recordings.hpp"
#include "signals.hpp"
#include "temp_dir.hpp"
#include "tool_runner.hpp"

namespace capture {
namespace {

using namespace capture::testing;

// The granule position of the last complete page within the first `length` bytes (0 when none).
std::int64_t last_complete_granule(std::span<const unsigned char> bytes) {
  std::int64_t granule = 0;
  for (const auto& p : walk_ogg_pages(bytes)) {
    if (p.granule >= 0) granule = p.granule;
  }
  return granule;
}

// The file must open, read exactly up to its last complete page, and give the full file's first samples.
void expect_prefix_of(std::span<const unsigned char> cut, const Decoded& full, const std::string& what) {
  const auto d = decode_opus(cut);
  ASSERT_TRUE(d.opened()) << what << ": error " << d.open_error;
  const std::int64_t granule = last_complete_granule(cut);
  ASSERT_EQ(d.pcm_total, granule) << what;
  ASSERT_EQ(static_cast<std::int64_t>(d.frames()), granule) << what;
  ASSERT_LE(d.pcm.size(), full.pcm.size()) << what;
  ASSERT_TRUE(std::equal(d.pcm.begin(), d.pcm.end(), full.pcm.begin())) << what;
}

void write_bytes(const std::filesystem::path& path, std::span<const unsigned char> bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(CrashSurvival, EveryCutPlaysUpToItsLastCompletePage) {
  TempDir dir;
  MemoryLogSink log;
  record_two_tones(dir / "full.ogg", log);
  const auto bytes = read_bytes(dir / "full.ogg");
  const auto full = decode_opus(bytes);
  ASSERT_TRUE(full.opened());

  std::set<std::size_t> cuts;
  for (std::size_t i = 0; i <= 95; ++i) cuts.insert(i);
  for (const auto& p : walk_ogg_pages(bytes)) {
    const std::size_t boundary = p.offset + p.size;
    for (std::size_t i = boundary > 64 ? boundary - 64 : 0; i <= boundary + 64 && i <= bytes.size(); ++i) cuts.insert(i);
  }
  for (std::size_t i = 0; i <= bytes.size(); i += 97) cuts.insert(i);
  cuts.insert(bytes.size());

  for (const std::size_t length : cuts) {
    const std::span<const unsigned char> cut(bytes.data(), length);
    if (length < 95) {
      EXPECT_FALSE(decode_opus(cut).opened()) << "cut at " << length;
      continue;
    }
    expect_prefix_of(cut, full, "cut at " + std::to_string(length));
  }

  // opusdec agrees at two cuts: inside the second audio page and inside the last one.
  const auto pages = walk_ogg_pages(bytes);
  ASSERT_GE(pages.size(), 5u);
  for (const std::size_t length : {pages[3].offset + pages[3].size / 2, bytes.size() - 100}) {
    const std::span<const unsigned char> cut(bytes.data(), length);
    write_bytes(dir / "cut.ogg", cut);
    const auto dec = opusdec_to_float(dir / "cut.ogg", dir / "cut.raw");
    EXPECT_FALSE(dec.run.timed_out);
    EXPECT_EQ(static_cast<std::int64_t>(dec.pcm.size() / 2), last_complete_granule(cut)) << "cut at " << length;
    ASSERT_LE(dec.pcm.size(), full.pcm.size());
    EXPECT_TRUE(std::equal(dec.pcm.begin(), dec.pcm.end(), full.pcm.begin())) << "cut at " << length;
  }
}

TEST(CrashSurvival, UnfinishedRecordingsDecodeUpToTheirLastPage) {
  TempDir dir;
  MemoryLogSink log;
  record_two_tones(dir / "finished.ogg", log);
  const auto full = decode_opus_file(dir / "finished.ogg");
  ASSERT_TRUE(full.opened());

  auto mixer = open_or_die(dir / "running.ogg", log);
  const std::size_t n = 11 * 48000;
  feed_alternating(*mixer, sine(mic_tone_hz, 0.5, n), sine(system_tone_hz, 0.5, n), 480, 3.0);
  const auto on_disk = read_bytes(dir / "running.ogg");  // while the mixer still records
  ASSERT_GT(on_disk.size(), 95u);
  EXPECT_GT(last_complete_granule(on_disk), 0);
  expect_prefix_of(on_disk, full, "still recording");

  mixer.reset();  // released without a finish: the buffer is written, the held packet and open page are not
  const auto released = read_bytes(dir / "running.ogg");
  EXPECT_GE(released.size(), on_disk.size());
  std::size_t complete = 0;
  const auto pages = walk_ogg_pages(released, &complete);
  EXPECT_EQ(complete, released.size());  // only whole pages
  EXPECT_FALSE(pages.back().eos());
  expect_prefix_of(released, full, "released");
}

}  // namespace
}  // namespace capture
