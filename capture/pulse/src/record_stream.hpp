#pragma once
// One record stream on a context, read through a StreamReader. The stream asks for the device's own
// channels as 32-bit floats at 48000 Hz (the server converts the rate), reads of about 10 ms, and is never
// moved to another device: when its device goes, it fails, rather than silently recording something else.
#include <cstdint>
#include <memory>
#include <optional>

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/stream.h>

#include "capture/pulse/stream_reader.hpp"

namespace capture::pulse {

class RecordStream final : public PeekSource {
 public:
  // The stream is made but not connected; ok() tells whether the server's library made it.
  RecordStream(pa_context* context, const char* name, const pa_channel_map& map, ChunkSink& sink,
               const Clock& clock, std::chrono::steady_clock::time_point run_start, ReaderSetup setup);
  ~RecordStream() override;
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  bool ok() const { return stream_ != nullptr; }
  // Only this sink-input's sound, on a monitor source. Before connect(); a negative error when refused.
  int follow_sink_input(std::uint32_t index);
  // A negative error when the call is refused at once; otherwise the state tells.
  int connect(const char* source_name);
  pa_stream_state_t state() const;
  bool ended() const;      // failed or terminated, or a read failed
  bool ready() const { return state() == PA_STREAM_READY; }
  // Hands on the gathered rest and disconnects; no callback runs afterwards.
  void close();

  StreamReader& reader() { return reader_; }

  std::size_t readable_bytes() override;
  int peek(const void** data, std::size_t* bytes) override;
  void drop() override;
  double latency_sec() override;

 private:
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);
  static void on_overflow(pa_stream* stream, void* self);

  pa_stream* stream_ = nullptr;
  std::uint32_t frame_bytes_ = 0;
  StreamReader reader_;
  bool connected_ = false;
  bool read_failed_ = false;
};

}  // namespace capture::pulse
