#pragma once
// The lookups every thread starts with, each a bounded wait on the link: the server's defaults, then a
// device's own description, channels and map by its explicit name (never "@DEFAULT_MONITOR@" and friends,
// which mean different things on PulseAudio and on PipeWire).
#include <cstdint>
#include <optional>
#include <string>

#include <pulse/channelmap.h>

#include "capture/pulse/server_link.hpp"

namespace capture::pulse {

struct ServerDefaults {
  std::string sink;    // "" when the server has none
  std::string source;
};

struct DeviceInfo {
  std::uint32_t index = 0;
  std::string name;
  std::string description;
  pa_channel_map map{};
  std::string monitor_source;  // sinks: the name of the sink's monitor
  bool is_monitor = false;     // sources: the monitor of a sink
};

// Each answers the wait's end; Failed leaves the server's text in the link.
WaitEnd query_defaults(ServerLink& link, ServerLink::Deadline deadline, const std::atomic<bool>* stop,
                       ServerDefaults& out);
WaitEnd query_source(ServerLink& link, const std::string& name, ServerLink::Deadline deadline,
                     const std::atomic<bool>* stop, DeviceInfo& out);
WaitEnd query_sink(ServerLink& link, const std::string& name, ServerLink::Deadline deadline,
                   const std::atomic<bool>* stop, DeviceInfo& out);

}  // namespace capture::pulse
