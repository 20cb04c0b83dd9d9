// The bytes of our files, checked against pages built here from the format's tables and a CRC of our own.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "capture/mixer.hpp"
#include "memory_log_sink.hpp"
#include "ogg_pages.hpp"
#include "opus_decode.hpp"
#include "recorder.hpp"
#include "recordings.hpp"
#include "temp_dir.hpp"

namespace capture {
namespace {

using namespace capture::testing;

// One Ogg page holding one whole packet, with granule position 0.
std::vector<unsigned char> single_packet_page(std::uint8_t flags, std::uint32_t sequence,
                                              const std::vector<unsigned char>& packet) {
  // The fields are the capture pattern, version 0, the flags, eight bytes of granule position and
  // the serial number. That makes 18 bytes, so the sequence number starts at 18 and the CRC at 22.
  std::vector<unsigned char> page = {'O', 'g', 'g', 'S', 0, flags, 0, 0, 0, 0, 0, 0, 0, 0,
                                     0x6f, 0x76, 0x6c, 0x75};  // serial 0x756c766f, little-endian
  for (int i = 0; i < 4; ++i) page.push_back(static_cast<unsigned char>(sequence >> (8 * i)));
  page.insert(page.end(), {0, 0, 0, 0});  // CRC, filled in below
  page.push_back(1);
  // One lacing value is enough only for packets under 255 bytes; a longer one would need more
  // values. The header packets have 19 and 20 bytes.
  page.push_back(static_cast<unsigned char>(packet.size()));
  page.insert(page.end(), packet.begin(), packet.end());
  // The checksum covers the whole page with its CRC field still zero, so it is computed after the
  // packet is appended and before bytes 22 to 25 are set.
  const std::uint32_t crc = ogg_crc(page);
  for (int i = 0; i < 4; ++i) page[22 + i] = static_cast<unsigned char>(crc >> (8 * i));
  return page;
}

std::vector<unsigned char> expected_header_pages() {
  // The numbers are little-endian: 0x80, 0xBB is 0xBB80 = 48000, the input rate. Version 1 and 2
  // channels come before it, with a pre-skip of 0.
  const std::vector<unsigned char> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0, 0,
                                           0x80, 0xBB, 0, 0, 0, 0, 0};
  // The vendor string follows its length, 4, and the closing zeros are the number of comments.
  const std::vector<unsigned char> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 4, 0, 0, 0,
                                           'u', 'l', 'v', 'o', 0, 0, 0, 0};
  // Flag 0x02 marks the beginning of the stream and belongs on the first page alone.
  auto bytes = single_packet_page(0x02, 0, head);
  const auto second = single_packet_page(0x00, 1, tags);
  bytes.insert(bytes.end(), second.begin(), second.end());
  return bytes;
}

TEST(FileBytes, EmptyRecordingIsTheTwoHeaderPages) {
  TempDir dir;
  MemoryLogSink log;
  auto mixer = open_or_die(dir / "empty.ogg", log);
  const auto s = finish_recording(*mixer);
  ASSERT_TRUE(s) << s.error();
  const auto bytes = read_bytes(dir / "empty.ogg");
  ASSERT_EQ(bytes.size(), 95u);
  EXPECT_EQ(bytes, expected_header_pages());
  EXPECT_EQ(s->bytes, 95u);
  EXPECT_EQ(s->file_secs, 0.0);
  EXPECT_EQ(s->lost_secs, 0.0);
  for (const float db : {s->mic_mean_db, s->mic_peak_db, s->sys_mean_db, s->sys_peak_db}) EXPECT_EQ(db, -120.0f);
  const auto pages = walk_ogg_pages(bytes);
  ASSERT_EQ(pages.size(), 2u);
  // 27 header bytes and one lacing value make 28; with the packets of 19 and 20 bytes the pages
  // are 47 and 48 long, 95 together.
  EXPECT_EQ(pages[0].size, 47u);
  EXPECT_EQ(pages[1].size, 48u);
  EXPECT_TRUE(log.lines().empty());
}

TEST(FileBytes, ElevenSecondRecordingPageByPage) {
  TempDir dir;
  MemoryLogSink log;
  const auto summary = record_two_tones(dir / "tones.ogg", log);
  const auto bytes = read_bytes(dir / "tones.ogg");
  std::size_t complete = 0;
  const auto pages = walk_ogg_pages(bytes, &complete);
  // The whole pages found must cover the file to its last byte, so no partial page may trail.
  EXPECT_EQ(complete, bytes.size());
  // 11 s are 550 packets with at least one lacing value each. A page holds at most 255, so at
  // least three audio pages follow the two header pages.
  ASSERT_GE(pages.size(), 5u);
  EXPECT_EQ(std::vector<unsigned char>(bytes.begin(), bytes.begin() + 95), expected_header_pages());

  std::uint64_t packets = 0;
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const OggPage& p = pages[i];
    SCOPED_TRACE(i);
    EXPECT_TRUE(p.crc_ok);
    EXPECT_EQ(std::memcmp(bytes.data() + p.offset + 14, "\x6f\x76\x6c\x75", 4), 0);
    EXPECT_EQ(p.sequence, i);
    EXPECT_EQ(p.version, 0);
    EXPECT_EQ(p.bos(), i == 0);
    EXPECT_EQ(p.eos(), i + 1 == pages.size());
    // A packet split over a page boundary must be marked on the page that continues it, and no
    // other page may carry the mark.
    EXPECT_EQ(p.continued(), i > 0 && pages[i - 1].ends_inside_packet);
    if (i < 2) {
      EXPECT_EQ(p.granule, 0);
      continue;
    }
    // Audio pages are written only when their lacing table is full; the last one takes whatever
    // remains.
    if (i + 1 < pages.size()) {
      EXPECT_EQ(p.lacing.size(), 255u);
    }
    packets += p.packets_ending;
    // A granule position belongs to the last packet that ends on the page, so a page where none
    // ends has nothing to compare. If 255 packets have ended so far, it must be 255 * 960 =
    // 244800.
    if (p.packets_ending > 0) {
      EXPECT_EQ(p.granule, static_cast<std::int64_t>(960 * packets));
    }
  }
  EXPECT_EQ(packets * 960, static_cast<std::uint64_t>(summary.file_secs * 48000));
  EXPECT_EQ(summary.file_secs, 11.0);
  EXPECT_EQ(summary.bytes, bytes.size());
  EXPECT_TRUE(log.lines().empty());
}

}  // namespace
}  // namespace capture
