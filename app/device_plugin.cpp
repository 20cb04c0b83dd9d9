#include "app/device_plugin.hpp"

#include <exception>

namespace ulvo::app {

void put_device_field(DeviceFields& fields, std::string_view key, const std::optional<std::string>& value) {
  if (!value || value->empty()) return;
  fields.insert_or_assign(std::string(key), *value);
}

std::string device_script(const DeviceFields& fields) {
  std::string descriptor = "{}";
  try {
    shell::Json object = shell::Json::object();
    for (const auto& [key, value] : fields) object[key] = value;
    descriptor = object.dump();  // strict: a value that is not UTF-8 falls back to the empty descriptor
  } catch (const std::exception&) {
    descriptor = "{}";
  }
  return "window.__ULVO_DEVICE__ = " + descriptor + ";";
}

shell::PluginBuilder init_device_plugin() {
  DeviceFields fields;
  // The platform supplies none of the three on this build.
  put_device_field(fields, "os", std::nullopt);
  put_device_field(fields, "os_version", std::nullopt);
  put_device_field(fields, "model", std::nullopt);
  shell::PluginBuilder plugin{std::string(device_plugin_name)};
  plugin.js_init_script(device_script(fields));
  return plugin;
}

}  // namespace ulvo::app
