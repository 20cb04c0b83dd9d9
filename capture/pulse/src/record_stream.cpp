#include "record_stream.hpp"

#include <pulse/def.h>
#include <pulse/sample.h>

namespace capture::pulse {

RecordStream::RecordStream(pa_context* context, const char* name, const pa_channel_map& map, ChunkSink& sink,
                           const Clock& clock, std::chrono::steady_clock::time_point run_start, ReaderSetup setup)
    : reader_(*this, sink, clock, run_start, [&] {
        setup.channels = map.channels;
        return setup;
      }()) {
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = sample_rate;
  spec.channels = map.channels;
  if (!pa_sample_spec_valid(&spec) || !pa_channel_map_valid(&map)) return;
  frame_bytes_ = static_cast<std::uint32_t>(pa_frame_size(&spec));
  stream_ = pa_stream_new(context, name, &spec, &map);
  if (!stream_) return;
  pa_stream_set_read_callback(stream_, &RecordStream::on_read, this);
  pa_stream_set_overflow_callback(stream_, &RecordStream::on_overflow, this);
}

RecordStream::~RecordStream() { close(); }

int RecordStream::follow_sink_input(std::uint32_t index) {
  if (!stream_) return -PA_ERR_INVALID;
  return pa_stream_set_monitor_stream(stream_, index);
}

int RecordStream::connect(const char* source_name) {
  if (!stream_) return -PA_ERR_INVALID;
  pa_buffer_attr attr;
  attr.maxlength = sample_rate * frame_bytes_;  // 1 s
  attr.fragsize = 480 * frame_bytes_;           // 10 ms
  attr.tlength = static_cast<std::uint32_t>(-1);
  attr.prebuf = static_cast<std::uint32_t>(-1);
  attr.minreq = static_cast<std::uint32_t>(-1);
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_INTERPOLATE_TIMING);
  const int result = pa_stream_connect_record(stream_, source_name, &attr, flags);
  if (result == 0) connected_ = true;
  return result;
}

pa_stream_state_t RecordStream::state() const { return stream_ ? pa_stream_get_state(stream_) : PA_STREAM_FAILED; }

bool RecordStream::ended() const {
  const pa_stream_state_t s = state();
  return read_failed_ || s == PA_STREAM_FAILED || s == PA_STREAM_TERMINATED;
}

void RecordStream::close() {
  if (!stream_) return;
  reader_.flush();
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_overflow_callback(stream_, nullptr, nullptr);
  if (connected_ && PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

std::size_t RecordStream::readable_bytes() {
  if (!stream_ || read_failed_) return 0;
  const std::size_t n = pa_stream_readable_size(stream_);
  return n == static_cast<std::size_t>(-1) ? 0 : n;
}

int RecordStream::peek(const void** data, std::size_t* bytes) { return pa_stream_peek(stream_, data, bytes); }

void RecordStream::drop() { pa_stream_drop(stream_); }

double RecordStream::latency_sec() {
  pa_usec_t usec = 0;
  int negative = 0;
  if (pa_stream_get_latency(stream_, &usec, &negative) < 0 || negative) return 0.0;
  const double reported = static_cast<double>(usec) / 1e6;
  // pa_stream_get_latency counts from the stream's time counter, which the library carries on by the wall
  // clock since its last timing update. Before the first data that update said "nothing written yet", and
  // an idle null sink then sleeps through a block of up to 2 s before it delivers; the counter has run on
  // all that time, and a fresh update cannot pull it back (it never steps back), so the first reads are
  // told they are seconds old when they have just been captured. What the stream really holds is known
  // here: the queue from the fragment being read on, plus the device's and the link's delay from the
  // timing info (a record stream's data is pushed to us as it comes, so nothing older waits in the server).
  // Once an update has seen data written (PipeWire's first update already has), the counter stands on
  // real data and is taken as it is.
  const pa_timing_info* timing = pa_stream_get_timing_info(stream_);
  if (!timing || frame_bytes_ == 0 || timing->write_index > 0) return reported;
  const double queued = static_cast<double>(readable_bytes() / frame_bytes_) / sample_rate;
  const double device = static_cast<double>(timing->source_usec + timing->transport_usec) / 1e6;
  return Anchor::first_frame_age(reported, queued, device);
}

void RecordStream::on_read(pa_stream*, std::size_t, void* self) {
  auto* me = static_cast<RecordStream*>(self);
  if (!me->reader_.read_available()) me->read_failed_ = true;
}

void RecordStream::on_overflow(pa_stream*, void* self) { static_cast<RecordStream*>(self)->reader_.overflowed(); }

}  // namespace capture::pulse
