#pragma once
// One application's sound: the sum of all the streams it plays, on one time line that follows the run
// clock. Each stream brings its chunks already placed (StreamReader with the follower's AnchorRules); the
// mix adds them up where they belong and hands the time line on in 10 ms chunks, 50 ms behind the newest
// stream so that a slightly late stream still lands in time. While the process plays nothing, the line
// runs on as digital silence at the clock's pace; once the process is gone and nothing is attached, it
// stops.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/pulse/stream_reader.hpp"

namespace capture::pulse {

// How the follower places its streams: anchored again after 100 ms without data (a corked stream resumes in
// its place, not behind it), and held within 20 ms of the run clock however the device's clock drifts.
inline constexpr AnchorRules follower_anchor_rules{.resume_gap = 4800, .drift_band = 960};

class ProcessMix {
 public:
  using StreamId = std::uint32_t;  // the sink-input's index
  static constexpr std::size_t chunk_frames = 480;
  static constexpr std::uint64_t margin_frames = 2400;   // 50 ms
  static constexpr std::uint64_t quiet_frames = 9600;    // a stream silent this long (200 ms) no longer leads

  // window: how far ahead of what has been handed on the mix can hold data, rounded up to whole chunks.
  explicit ProcessMix(std::size_t window_frames = 4 * 48000);

  void attach(StreamId id);
  void detach(StreamId id);
  // A placed chunk of an attached stream; `now` is the run clock in frames. Whatever lies before what has
  // been handed on, or beyond the window, is dropped and counted.
  void add(StreamId id, std::uint64_t position, std::span<const float> mono, std::uint64_t now);
  // The 10 ms timer: hands on every whole chunk the rules allow.
  void emit(std::uint64_t now, bool process_alive, ChunkSink& sink);
  // At the end of the run: hands on what the streams brought, up to the last chunk that holds any of it.
  void flush(ChunkSink& sink);

  std::uint64_t emitted() const { return emitted_; }    // frames handed on, from 0
  std::uint64_t dropped() const { return dropped_; }    // frames that came too late or too far ahead
  std::size_t attached() const { return streams_.size(); }

 private:
  struct Stream {
    StreamId id = 0;
    std::uint64_t end = 0;       // the end of its newest chunk
    std::uint64_t heard_at = 0;  // the clock at its newest chunk
    bool heard = false;
  };
  Stream* find(StreamId id);
  void emit_until(std::uint64_t limit, ChunkSink& sink);

  std::vector<float> ring_;  // data from emitted_ on; position p lives at p % size
  std::vector<Stream> streams_;
  std::uint64_t emitted_ = 0;
  std::uint64_t data_end_ = 0;  // the end of the newest data of any stream, attached or gone
  std::uint64_t dropped_ = 0;
};

}  // namespace capture::pulse
