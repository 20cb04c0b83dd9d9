#include "device_capture.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>

#include "capture/pulse/server_link.hpp"
#include "record_stream.hpp"
#include "server_queries.hpp"

namespace capture::pulse {
namespace {

enum class Channel { Microphone, System };

// The texts and kinds of one channel's failures.
struct Wording {
  Channel channel;
  CaptureError error(std::string text) const {
    const auto kind = channel == Channel::Microphone ? microphone_error_kind(text) : CaptureError::Kind::Device;
    return CaptureError{kind, std::move(text)};
  }
  CaptureError open_failed(const std::string& why) const {
    return error((channel == Channel::Microphone ? "could not open the microphone: " : "could not open system audio: ") +
                 why);
  }
};

// The failure a wait ended on, or nothing when it was done or stopped.
std::optional<CaptureError> wait_failure(WaitEnd end, const ServerLink& link, const Wording& wording) {
  switch (end) {
    case WaitEnd::Done:
    case WaitEnd::Stopped:
      return std::nullopt;
    case WaitEnd::TimedOut:
      return wording.error(std::string(no_answer_5s));
    case WaitEnd::Failed:
      break;
  }
  return wording.error(link.error_text());
}

// Streams until the stop, or until the stream or the server ends it.
std::expected<void, CaptureError> stream_until_stop(RunShared& run, ServerLink& link, RecordStream& stream,
                                                    const Wording& wording) {
  while (!run.stopping()) {
    const bool ran = link.iterate(max_poll_slice);
    if (!ran || link.context_failed() || stream.ended()) {
      if (run.stopping()) break;
      stream.close();
      return std::unexpected(wording.error("the sound server ended the stream: " + link.error_text()));
    }
  }
  stream.close();  // hands on the gathered rest
  return {};
}

// Opens a record stream on the source and waits for it to run.
std::expected<bool, CaptureError> open_stream(RunShared& run, ServerLink& link, RecordStream& stream,
                                              const std::string& source, ServerLink::Deadline deadline,
                                              const Wording& wording) {
  if (!stream.ok()) return std::unexpected(wording.open_failed(link.error_text()));
  if (stream.connect(source.c_str()) < 0) return std::unexpected(wording.open_failed(link.error_text()));
  const WaitEnd end =
      link.run_until([&] { return stream.state() != PA_STREAM_CREATING && stream.state() != PA_STREAM_UNCONNECTED; },
                     deadline, &run.stop);
  if (end == WaitEnd::Stopped) return false;
  if (end == WaitEnd::TimedOut) return std::unexpected(wording.error(std::string(no_answer_5s)));
  if (end == WaitEnd::Failed || !stream.ready()) return std::unexpected(wording.open_failed(link.error_text()));
  return true;
}

ReaderSetup summing_setup() {
  ReaderSetup setup;
  setup.average = false;
  return setup;
}

ReaderSetup averaging_setup() {
  ReaderSetup setup;
  setup.average = true;
  return setup;
}

}  // namespace

CaptureError::Kind microphone_error_kind(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  const bool denied = lower.find("denied") != std::string::npos || lower.find("access") != std::string::npos ||
                      lower.find("0x80070005") != std::string::npos;
  return denied ? CaptureError::Kind::AccessDenied : CaptureError::Kind::Device;
}

namespace {

// Connects, asks the server for its defaults, and answers the named default device of this channel: nothing
// (and no error) when the run stopped on the way.
std::expected<std::optional<DeviceInfo>, CaptureError> find_default_device(RunShared& run, ServerLink& link,
                                                                           ServerLink::Deadline deadline,
                                                                           const Wording& wording) {
  if (auto failed = wait_failure(link.connect(deadline, &run.stop), link, wording)) return std::unexpected(*failed);
  if (run.stopping()) return std::nullopt;

  ServerDefaults defaults;
  if (auto failed = wait_failure(query_defaults(link, deadline, &run.stop, defaults), link, wording)) {
    return std::unexpected(*failed);
  }
  if (run.stopping()) return std::nullopt;
  const bool microphone = wording.channel == Channel::Microphone;
  const std::string& name = microphone ? defaults.source : defaults.sink;
  if (name.empty()) {
    return std::unexpected(wording.open_failed(microphone ? "the sound server has no default input"
                                                          : "the sound server has no default output"));
  }

  DeviceInfo device;
  const WaitEnd end = microphone ? query_source(link, name, deadline, &run.stop, device)
                                 : query_sink(link, name, deadline, &run.stop, device);
  if (auto failed = wait_failure(end, link, wording)) return std::unexpected(*failed);
  if (run.stopping()) return std::nullopt;
  return device;
}

// One channel's whole thread: the default device, its stream (the microphone itself, or the output's
// monitor), and its data into the mixer until the stop.
std::expected<void, CaptureError> capture_default_device(RunShared& run, Channel channel) {
  const Wording wording{channel};
  const bool microphone = channel == Channel::Microphone;
  const auto deadline = std::chrono::steady_clock::now() + open_wait;
  ServerLink link(microphone ? run.mic_waker : run.system_waker);
  auto found = find_default_device(run, link, deadline, wording);
  if (!found) return std::unexpected(found.error());
  if (!*found) return {};
  const DeviceInfo& device = **found;
  // A monitor would record the output on the left channel too; it is never taken for a microphone.
  if (microphone && device.is_monitor) {
    return std::unexpected(
        wording.open_failed("the default input \"" + device.description + "\" is the monitor of an output"));
  }

  const Source source = microphone ? Source::Mic : Source::System;
  MixerSink sink(*run.mixer, source);
  RecordStream stream(link.context(), microphone ? "Ulvo microphone" : "Ulvo system audio", device.map, sink,
                      *run.clock, run.run_start, microphone ? summing_setup() : averaging_setup());
  auto opened = open_stream(run, link, stream, microphone ? device.name : device.monitor_source, deadline, wording);
  if (!opened) return std::unexpected(opened.error());
  if (!*opened) return {};
  run.devices.report(source, device.description);
  return stream_until_stop(run, link, stream, wording);
}

}  // namespace

std::expected<void, CaptureError> capture_microphone(RunShared& run) {
  return capture_default_device(run, Channel::Microphone);
}

std::expected<void, CaptureError> capture_system_output(RunShared& run) {
  return capture_default_device(run, Channel::System);
}

}  // namespace capture::pulse
