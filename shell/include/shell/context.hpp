#pragma once
// What the application's generated configuration hands to the shell.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <shell/assets.hpp>
#include <shell/authority.hpp>
#include <shell/json.hpp>
#include <shell/window.hpp>

namespace shell {

struct PackageInfo {
  std::string name, version, authors, description, package_name;
};

struct Context {
  PackageInfo package;
  std::string identifier;               // names the app-data folder
  std::vector<WindowDesc> windows;      // created when the loop is ready, in this order
  std::optional<Image> default_icon;
  Json plugin_config = Json::object();  // {plugin name: its settings}
  std::span<const EmbeddedAsset> assets;
  std::span<const AuthorityEntry> authority;  // sorted by key
};

}  // namespace shell
