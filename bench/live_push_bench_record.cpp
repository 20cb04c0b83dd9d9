// live_push_bench_record OUT SECONDS
// Writes SECONDS of speech-like Ogg Opus to OUT, as the capture would have written it, and prints the file's
// bytes and its audio's seconds. It runs in its own process so that the encoder's memory stays out of the
// pushing child's figure.
//
// Up to ten minutes go through the capture file pipeline as the capture threads feed it (SharedMixer::push,
// 10 ms packets from each source), fast-forward: the packets' device times advance with the audio, not with
// the clock. The encoder runs at only some tens of times real time, so a longer file repeats those ten
// minutes' audio pages, renumbered and with their granule positions moved on: the same packets at the
// pipeline's own byte rate, in a valid stream. The audio is a minute of the speech-like fixture repeated,
// so ten minutes of it hold nothing that two hours would not.

#include <ogg/ogg.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capture/mixer.hpp"
#include "capture/shared_mixer.hpp"
#include "capture_bench_fixtures.hpp"

namespace {

namespace fs = std::filesystem;

constexpr double encoded_at_most_s = 600;

class StderrLog final : public capture::LogSink {
 public:
  void line(std::string_view text) noexcept override { std::cerr << "live_push_bench_record: " << text << "\n"; }
};

bool encode(const fs::path& out, double seconds) {
  constexpr std::size_t chunk = 480;  // 10 ms at 48 kHz, as the capture threads deliver it
  const capture::bench::Fixture voice = capture::bench::speech_like(60);
  const std::size_t cycle = voice.frames();
  const auto total = static_cast<std::size_t>(seconds * 48000);

  StderrLog log;
  auto opened = capture::open_writer(out, log);
  if (!opened) {
    std::cerr << "live_push_bench_record: open_writer failed: " << opened.error().text() << "\n";
    return false;
  }
  capture::SharedMixer shared(std::move(*opened));
  std::size_t len = 0;
  for (std::size_t at = 0; at < total; at += len) {
    const std::size_t from = at % cycle;
    len = std::min({chunk, total - at, cycle - from});
    const double t = static_cast<double>(at) / 48000.0;
    shared.push(capture::Source::Mic, t, std::span<const float>(voice.left).subspan(from, len));
    shared.push(capture::Source::System, t, std::span<const float>(voice.right).subspan(from, len));
  }
  auto summary = shared.with_lock([](capture::Mixer& m) { return capture::finish_recording(m); });
  if (!summary || !*summary) {
    std::cerr << "live_push_bench_record: finish_recording failed\n";
    return false;
  }
  return true;
}

struct Page {
  std::vector<unsigned char> header, body;
  std::uint64_t granule() const {
    std::uint64_t g = 0;
    for (int i = 7; i >= 0; --i) g = g << 8 | header[6 + i];
    return g;
  }
  void set(std::uint64_t granule, std::uint32_t sequence, bool last) {
    for (int i = 0; i < 8; ++i) header[6 + i] = static_cast<unsigned char>(granule >> (8 * i));
    for (int i = 0; i < 4; ++i) header[18 + i] = static_cast<unsigned char>(sequence >> (8 * i));
    header[5] = static_cast<unsigned char>(last ? header[5] | 0x04 : header[5] & ~0x04);
    ogg_page page{header.data(), static_cast<long>(header.size()), body.data(), static_cast<long>(body.size())};
    ogg_page_checksum_set(&page);
  }
};

std::vector<Page> read_pages(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<Page> pages;
  std::size_t at = 0;
  while (at + 27 <= bytes.size() && std::equal(bytes.begin() + at, bytes.begin() + at + 4, "OggS")) {
    std::size_t header = 27 + bytes[at + 26];
    if (at + header > bytes.size()) break;
    std::size_t body = 0;
    for (std::size_t i = 27; i < header; ++i) body += bytes[at + i];
    if (at + header + body > bytes.size()) break;
    Page page;
    page.header.assign(bytes.begin() + at, bytes.begin() + at + header);
    page.body.assign(bytes.begin() + at + header, bytes.begin() + at + header + body);
    pages.push_back(std::move(page));
    at += header + body;
  }
  return pages;
}

// The encoded pages again and again, until `seconds` of audio: the two header pages once, then the audio
// pages up to the last one a packet does not run on from, their granule positions moved on by the audio
// they hold each time round.
bool repeat(const fs::path& encoded, const fs::path& out, double seconds, double& written_s) {
  std::vector<Page> pages = read_pages(encoded);
  if (pages.size() < 4 || pages[0].body.size() < 12) return false;
  const std::uint64_t pre_skip = pages[0].body[10] | pages[0].body[11] << 8;  // OpusHead
  std::size_t end = pages.size() - 1;  // the last page is the stream's flushed end
  while (end > 3 && (pages[end].header[5] & 0x01) != 0) --end;  // a page a packet continues onto
  const std::span<Page> audio(pages.begin() + 2, pages.begin() + static_cast<std::ptrdiff_t>(end));
  const std::uint64_t period = audio.back().granule() - pre_skip;
  const auto target = pre_skip + static_cast<std::uint64_t>(seconds * 48000);

  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  auto write = [&](const Page& page) {
    file.write(reinterpret_cast<const char*>(page.header.data()), static_cast<std::streamsize>(page.header.size()));
    file.write(reinterpret_cast<const char*>(page.body.data()), static_cast<std::streamsize>(page.body.size()));
  };
  write(pages[0]);
  write(pages[1]);
  std::uint32_t sequence = 2;
  std::uint64_t granule = 0;
  for (std::uint64_t round = 0; granule < target; ++round) {
    for (std::size_t i = 0; i < audio.size() && granule < target; ++i) {
      Page page = audio[i];
      const std::uint64_t own = page.granule();
      // -1: no packet ends on the page; it keeps that.
      if (own != UINT64_MAX) granule = own + round * period;
      page.set(own != UINT64_MAX ? granule : own, sequence++, own != UINT64_MAX && granule >= target);
      write(page);
    }
  }
  written_s = static_cast<double>(granule - pre_skip) / 48000.0;
  return static_cast<bool>(file);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: live_push_bench_record OUT SECONDS\n";
    return 2;
  }
  const fs::path out = argv[1];
  const double seconds = std::strtod(argv[2], nullptr);
  if (!(seconds > 0)) {
    std::cerr << "live_push_bench_record: SECONDS must be positive\n";
    return 2;
  }
  double written_s = seconds;
  if (seconds <= encoded_at_most_s) {
    if (!encode(out, seconds)) return 1;
  } else {
    fs::path encoded = out;
    encoded += ".encoded";
    bool made = encode(encoded, encoded_at_most_s) && repeat(encoded, out, seconds, written_s);
    std::error_code ignored;
    fs::remove(encoded, ignored);
    if (!made) {
      std::cerr << "live_push_bench_record: the encoded pages could not be repeated\n";
      return 1;
    }
  }
  std::cout << fs::file_size(out) << " " << written_s << std::endl;
  return 0;
}
