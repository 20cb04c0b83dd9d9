#include "capture/pulse/process_mix.hpp"

#include <algorithm>

namespace capture::pulse {

ProcessMix::ProcessMix(std::size_t window_frames) {
  const std::size_t chunks = std::max<std::size_t>(2, (window_frames + chunk_frames - 1) / chunk_frames);
  ring_.assign(chunks * chunk_frames, 0.0f);
  streams_.reserve(16);
}

ProcessMix::Stream* ProcessMix::find(StreamId id) {
  for (Stream& s : streams_) {
    if (s.id == id) return &s;
  }
  return nullptr;
}

void ProcessMix::attach(StreamId id) {
  if (!find(id)) streams_.push_back(Stream{id});
}

void ProcessMix::detach(StreamId id) {
  std::erase_if(streams_, [id](const Stream& s) { return s.id == id; });
}

void ProcessMix::add(StreamId id, std::uint64_t position, std::span<const float> mono, std::uint64_t now) {
  Stream* stream = find(id);
  if (!stream || mono.empty()) return;
  const std::uint64_t end = position + mono.size();
  stream->end = std::max(stream->end, end);
  stream->heard_at = now;
  stream->heard = true;

  std::uint64_t first = position;
  if (first < emitted_) {
    const std::uint64_t late = std::min<std::uint64_t>(emitted_ - first, mono.size());
    dropped_ += late;
    first += late;
  }
  const std::uint64_t room_end = emitted_ + ring_.size();
  const std::uint64_t last = std::min(end, room_end);
  if (end > last) dropped_ += end - std::max(last, first);
  const std::size_t size = ring_.size();
  for (std::uint64_t p = first; p < last; ++p) ring_[static_cast<std::size_t>(p % size)] += mono[p - position];
  if (last > first) data_end_ = std::max(data_end_, last);
}

void ProcessMix::emit(std::uint64_t now, bool process_alive, ChunkSink& sink) {
  // The newest stream that still delivers sets the pace; a corked or finished one does not.
  bool leading = false;
  std::uint64_t newest = 0;
  for (const Stream& s : streams_) {
    if (s.heard && now <= s.heard_at + quiet_frames) {
      leading = true;
      newest = std::max(newest, s.end);
    }
  }
  std::uint64_t limit = emitted_;
  if (leading) {
    if (newest > margin_frames) limit = newest - margin_frames;
  } else if (process_alive || !streams_.empty()) {
    // Silence at the clock's pace, and a stream that has gone quiet has its last data handed on too.
    if (now > margin_frames) limit = now - margin_frames;
  } else {
    limit = data_end_;  // the process has gone: what the streams brought, then nothing more
    limit = (limit + chunk_frames - 1) / chunk_frames * chunk_frames;
  }
  emit_until(limit, sink);
}

void ProcessMix::flush(ChunkSink& sink) {
  emit_until((data_end_ + chunk_frames - 1) / chunk_frames * chunk_frames, sink);
}

void ProcessMix::emit_until(std::uint64_t limit, ChunkSink& sink) {
  const std::size_t size = ring_.size();
  while (emitted_ + chunk_frames <= limit) {
    // emitted_ and the ring's size are whole chunks, so a chunk never wraps.
    const std::size_t at = static_cast<std::size_t>(emitted_ % size);
    std::span<float> chunk(ring_.data() + at, chunk_frames);
    sink.chunk(emitted_, chunk);
    std::fill(chunk.begin(), chunk.end(), 0.0f);
    emitted_ += chunk_frames;
  }
}

}  // namespace capture::pulse
