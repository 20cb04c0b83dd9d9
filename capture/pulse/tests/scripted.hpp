#pragma once
// Test doubles for the reads of a stream: a clock the test moves by hand, scripted server reads, and sinks
// that keep what reaches them. None allocates once set up, so they can sit inside a counted stretch.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/pulse/anchor.hpp"
#include "capture/pulse/stream_reader.hpp"

namespace capture::pulse::testing {

class HandClock final : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override { return start + offset; }
  std::uint64_t now_ms() const override { return 0; }
  void set_frames(std::uint64_t frames) { offset = std::chrono::nanoseconds(frames * 1'000'000'000ull / sample_rate); }
  void set_seconds(double s) { offset = std::chrono::nanoseconds(static_cast<std::int64_t>(s * 1e9)); }

  std::chrono::steady_clock::time_point start{std::chrono::seconds(1000)};
  std::chrono::nanoseconds offset{0};
};

// The reads the server would hand out, in order; a read with no data is a hole.
class ScriptedPeeks final : public PeekSource {
 public:
  struct Read {
    const float* data = nullptr;
    std::size_t bytes = 0;
  };

  void queue(const float* data, std::size_t bytes) { reads_.push_back({data, bytes}); }
  void clear() {
    reads_.clear();
    next_ = 0;
  }

  std::size_t readable_bytes() override {
    std::size_t n = 0;
    for (std::size_t i = next_; i < reads_.size(); ++i) n += reads_[i].bytes;
    return n;
  }
  int peek(const void** data, std::size_t* bytes) override {
    if (fail_peeks) return -1;
    ++peeks;
    *data = reads_[next_].data;
    *bytes = reads_[next_].bytes;
    return 0;
  }
  void drop() override {
    ++drops;
    ++next_;
  }
  double latency_sec() override { return latency; }

  double latency = 0;
  bool fail_peeks = false;
  std::size_t peeks = 0;
  std::size_t drops = 0;

 private:
  std::vector<Read> reads_;
  std::size_t next_ = 0;
};

// Keeps every chunk: where it starts, how long it is, and its samples laid end to end.
class KeptChunks final : public ChunkSink {
 public:
  struct Chunk {
    std::uint64_t position;
    std::size_t size;
    std::size_t offset;  // into samples
  };
  explicit KeptChunks(std::size_t room = 1 << 20) {
    samples.reserve(room);
    chunks.reserve(room / 16);
  }
  void chunk(std::uint64_t position, std::span<const float> mono) override {
    chunks.push_back({position, mono.size(), samples.size()});
    samples.insert(samples.end(), mono.begin(), mono.end());
  }
  std::span<const float> of(std::size_t i) const { return {samples.data() + chunks[i].offset, chunks[i].size}; }
  std::uint64_t earliest() const override { return handed_on; }

  std::uint64_t handed_on = 0;  // where the sink's line goes on; before it, data would come too late

  std::vector<Chunk> chunks;
  std::vector<float> samples;
};

}  // namespace capture::pulse::testing
