#pragma once
// "ulvodevice": one page global, __ULVO_DEVICE__, set before any page script in every page of every window
// on every load. No commands, no state. This build knows none of the values, so the pages see {}.
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <shell/app.hpp>

namespace ulvo::app {

inline constexpr std::string_view device_plugin_name = "ulvodevice";

// Ordered by key, so the descriptor's keys come out as "model", "os", "os_version".
using DeviceFields = std::map<std::string, std::string, std::less<>>;

// Puts a present, non-empty value under key (a second put replaces the first); otherwise does nothing.
void put_device_field(DeviceFields& fields, std::string_view key, const std::optional<std::string>& value);

// "window.__ULVO_DEVICE__ = {...};" for the fields (compact JSON; "{}" when it cannot be written).
std::string device_script(const DeviceFields& fields);

// The plug-in with this platform's script.
shell::PluginBuilder init_device_plugin();

}  // namespace ulvo::app
