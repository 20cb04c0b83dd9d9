#pragma once
#include <shell/app.hpp>

namespace shell {

// What the updater read from plugin_config("updater") in its setup.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

// "updater": reads its settings in its setup (managed as UpdaterSettings); check, download,
// download_and_install and install reject "unsupported".
PluginBuilder updater_plugin();

}  // namespace shell
