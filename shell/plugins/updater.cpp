// "updater": carries the update settings; this build installs no updates.
#include <shell/plugins/updater.hpp>

namespace shell {

namespace {

// Absent settings are not an error: a null pointer, a JSON null or a missing key leaves the
// defaults. A value of the wrong type fails instead of being skipped, and one bad endpoint fails
// the whole list.
Result<UpdaterSettings> read_settings(const Json* config) {
  UpdaterSettings s;
  if (!config || config->is_null()) return s;
  if (!config->is_object()) return fail("the updater settings are not an object");
  if (auto it = config->find("endpoints"); it != config->end()) {
    if (!it->is_array()) return fail("the updater's endpoints are not a list");
    for (const auto& e : *it) {
      if (!e.is_string()) return fail("an updater endpoint is not a string");
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = config->find("pubkey"); it != config->end()) {
    if (!it->is_string()) return fail("the updater's public key is not a string");
    s.pubkey = it->get<std::string>();
  }
  return s;
}

}  // namespace

PluginBuilder updater_plugin() {
  return PluginBuilder("updater")
      .setup([](AppHandle app) -> Result<void> {
        // plugin_config gives null when the application has no entry for this plug-in, which
        // read_settings accepts. An error returned here makes Builder::build fail; on success the
        // settings become managed state.
        auto settings = read_settings(app.plugin_config("updater"));
        if (!settings) return std::unexpected(settings.error());
        app.manage(std::move(*settings));
        return {};
      })
      .commands([](AppHandle, Invoke& inv) {
        // Handled::yes goes with the rejection because the command has been answered; other names
        // are left unclaimed.
        if (inv.name == "check" || inv.name == "download" || inv.name == "download_and_install" ||
            inv.name == "install") {
          inv.resolver.reject("unsupported");
          return Handled::yes;
        }
        return Handled::no;
      });
}

}  // namespace shell
