#pragma once
// The reads of one record stream: every fragment the server holds is peeked, dropped, mixed down to mono
// and gathered until at least 480 frames (10 ms) can go on in one piece, placed on the run's time line by
// an Anchor. The server's side is behind PeekSource, so that the reads can be scripted in tests.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "capture/audio_backend.hpp"
#include "capture/pulse/anchor.hpp"

namespace capture::pulse {

// The server's half of a read, as pa_stream offers it.
class PeekSource {
 public:
  virtual ~PeekSource() = default;
  virtual std::size_t readable_bytes() = 0;  // 0 when nothing waits, and on an error
  // 0 with data and bytes set (data null with bytes > 0 is a hole of that many bytes of silence), or a
  // negative error.
  virtual int peek(const void** data, std::size_t* bytes) = 0;
  virtual void drop() = 0;
  virtual double latency_sec() = 0;  // 0 while the stream has no timing yet, and when negative
};

// Where the gathered mono goes, with the first sample's place on the time line.
class ChunkSink {
 public:
  virtual ~ChunkSink() = default;
  virtual void chunk(std::uint64_t position, std::span<const float> mono) = 0;
  // The earliest place the sink still takes: what lies before it has been handed on already and would be
  // dropped as late. The clock's estimate never goes below it.
  virtual std::uint64_t earliest() const { return 0; }
};

struct ReaderSetup {
  std::size_t channels = 1;
  bool average = false;  // the system averages its channels; the microphone sums them
  AnchorRules rules;
  std::size_t chunk_frames = 480;
};

class StreamReader {
 public:
  StreamReader(PeekSource& source, ChunkSink& sink, const Clock& clock,
               std::chrono::steady_clock::time_point run_start, ReaderSetup setup);

  // The stream's read callback: reads until the server holds nothing more. False when a peek failed.
  bool read_available();
  // The stream's overflow callback.
  void overflowed() { anchor_.overflowed(); }
  // Hands on what is gathered, however little: at the end of the stream.
  void flush();

  std::uint64_t frames_read() const { return frames_read_; }
  const Anchor& anchor() const { return anchor_; }

 private:
  void take(const float* interleaved, std::size_t frames);  // null: a hole
  void gather(std::span<const float> mono, std::uint64_t position);

  PeekSource& source_;
  ChunkSink& sink_;
  const Clock& clock_;
  std::chrono::steady_clock::time_point run_start_;
  ReaderSetup setup_;
  Anchor anchor_;
  std::vector<float> mono_;      // one read mixed down; reused
  std::vector<float> gathered_;  // reads waiting to make a chunk; reused
  std::uint64_t gathered_at_ = 0;
  std::uint64_t frames_read_ = 0;
};

}  // namespace capture::pulse
