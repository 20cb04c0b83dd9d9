#include "capture/pulse/stream_reader.hpp"

#include <algorithm>
#include <chrono>

#include "capture/downmix.hpp"

namespace capture::pulse {
namespace {

// Room for the largest reads seen (PulseAudio hands out up to about 7.7 KB at a time) without growing.
constexpr std::size_t reserved_frames = 8192;
// A forward move of the time line no larger than this is bridged with silence inside the chunk being
// gathered, so that a drifting stream still goes on in whole chunks.
constexpr std::uint64_t bridged_frames = 480;

}  // namespace

StreamReader::StreamReader(PeekSource& source, ChunkSink& sink, const Clock& clock,
                           std::chrono::steady_clock::time_point run_start, ReaderSetup setup)
    : source_(source), sink_(sink), clock_(clock), run_start_(run_start), setup_(setup), anchor_(setup.rules) {
  if (setup_.channels == 0) setup_.channels = 1;
  if (setup_.chunk_frames == 0) setup_.chunk_frames = 1;
  mono_.assign(reserved_frames, 0.0f);
  gathered_.reserve(std::max(reserved_frames, setup_.chunk_frames) + setup_.chunk_frames + bridged_frames);
}

bool StreamReader::read_available() {
  while (source_.readable_bytes() > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (source_.peek(&data, &bytes) < 0) return false;
    if (bytes == 0) break;  // nothing after all (data null and no size is no hole)
    const std::size_t frames = bytes / (sizeof(float) * setup_.channels);
    take(static_cast<const float*>(data), frames);
    source_.drop();  // after a hole too, or the server hands the same hole out again
  }
  return true;
}

void StreamReader::take(const float* interleaved, std::size_t frames) {
  if (frames == 0) return;
  std::optional<ClockReading> reading;
  if (anchor_.wants_clock()) {
    const double since_start = std::chrono::duration<double>(clock_.now() - run_start_).count();
    const double latency = source_.latency_sec();
    // A stream that joins a time line already handed on (a new stream of a followed application) starts
    // where the line goes on, not in its past: a late estimate there would lose its first data entirely.
    const std::uint64_t estimate = std::max(Anchor::estimate(since_start, latency), sink_.earliest());
    reading = ClockReading{estimate, Anchor::estimate(since_start, 0.0)};
  }
  const Placement placed = anchor_.place(frames, reading);
  frames_read_ += frames;
  if (placed.skip >= frames) return;

  const std::size_t filled = std::min(frames, mono_.size());
  std::fill(mono_.begin(), mono_.begin() + static_cast<std::ptrdiff_t>(filled), 0.0f);
  if (interleaved) {
    downmix_to_mono(setup_.average, std::span<const float>(interleaved, frames * setup_.channels), setup_.channels,
                    mono_);
  } else if (mono_.size() < frames) {
    mono_.resize(frames, 0.0f);
  }
  gather(std::span<const float>(mono_.data() + placed.skip, frames - placed.skip), placed.position);
}

void StreamReader::gather(std::span<const float> mono, std::uint64_t position) {
  if (!gathered_.empty()) {
    const std::uint64_t end = gathered_at_ + gathered_.size();
    if (position >= end && position - end <= bridged_frames) {
      gathered_.resize(gathered_.size() + static_cast<std::size_t>(position - end), 0.0f);
    } else if (position != end) {
      flush();
    }
  }
  if (gathered_.empty()) gathered_at_ = position;
  while (!mono.empty()) {
    // Never beyond the room reserved at the start: a larger read goes on in pieces instead.
    const std::size_t room = gathered_.capacity() - gathered_.size();
    const std::size_t n = std::min(room, mono.size());
    gathered_.insert(gathered_.end(), mono.begin(), mono.begin() + static_cast<std::ptrdiff_t>(n));
    mono = mono.subspan(n);
    if (gathered_.size() >= setup_.chunk_frames || !mono.empty()) {
      const std::uint64_t next = gathered_at_ + gathered_.size();
      flush();
      gathered_at_ = next;
    }
  }
}

void StreamReader::flush() {
  if (gathered_.empty()) return;
  sink_.chunk(gathered_at_, gathered_);
  gathered_.clear();
}

}  // namespace capture::pulse
