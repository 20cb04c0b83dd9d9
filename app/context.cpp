/*
 * Assembles the shell's Context from constants and generated data: package details, the main
 * window, the icon, updater settings, embedded pages and the authority table. build_context
 * collects the parts from the helpers above it and checks the icon's size, the page table and the
 * authority order. A failed check returns an error in place of the context.
 */
#include "app/context.hpp"

#include <algorithm>

#include <shell/assets.hpp>

#include "app/authority_table.hpp"

namespace ulvo::app {

shell::PackageInfo package_info() {
  return {
      .name = "Ulvo",
      .version = std::string(generated::version()),
      .authors = "Ulvo",
      .description = "Ulvo \u2014 meeting notes on a laptop",
      .package_name = "desktop",
  };
}

shell::WindowDesc main_window_desc() {
  shell::WindowDesc desc;
  desc.label = "main";
  desc.url = "index.html";
  desc.title = "Ulvo";
  desc.w = 1100;
  desc.h = 720;
  desc.min_w = 720;
  desc.min_h = 520;
  desc.background = window_background;
  return desc;  // otherwise the defaults: decorated, resizable, visible, focused, placed by the platform
}

shell::Image window_icon() {
  auto bytes = generated::icon_rgba();
  return shell::Image{std::vector<std::uint8_t>(bytes.begin(), bytes.end()), icon_side, icon_side};
}

// An empty host leaves the endpoint list empty, while the key is still written. Trailing slashes
// are cut first, so "host//" gives "host/updates/" and not "host///updates/". The double-braced
// parts stay in the text as they are.
shell::Json updater_settings(std::string_view host, std::string_view pubkey) {
  shell::Json endpoints = shell::Json::array();
  if (!host.empty()) {
    while (host.ends_with('/')) host.remove_suffix(1);
    endpoints.push_back(std::string(host) + "/updates/{{target}}/{{arch}}/{{current_version}}");
  }
  return shell::Json{{"endpoints", std::move(endpoints)}, {"pubkey", std::string(pubkey)}};
}

shell::Result<shell::Context> build_context() {
  shell::Context context;
  context.package = package_info();
  context.identifier = std::string(app_identifier);
  context.windows.push_back(main_window_desc());

  shell::Image icon = window_icon();
  // A 32x32 RGBA image takes 32 * 32 * 4 = 4096 bytes; the check runs before the move empties
  // icon.
  if (icon.rgba.size() != icon_bytes) return shell::fail("the window icon is not 32x32 RGBA");
  context.default_icon = std::move(icon);

  context.plugin_config = shell::Json::object();
  context.plugin_config["updater"] = updater_settings(generated::update_host(), generated::update_pubkey());

  context.assets = shell::embedded_assets();
  // Equal neighbouring paths still count as sorted. An empty table does too, and it is the index
  // check that rejects it.
  bool sorted = std::is_sorted(context.assets.begin(), context.assets.end(),
                               [](const auto& a, const auto& b) { return a.path < b.path; });
  bool has_index = std::any_of(context.assets.begin(), context.assets.end(),
                               [](const auto& a) { return a.path == "/index.html"; });
  if (!sorted || !has_index) return shell::fail("the embedded pages are not a sorted table with /index.html");

  context.authority = authority_entries();
  // This Authority serves only the check; the context keeps the entries themselves.
  if (!shell::Authority(context.authority).sorted()) return shell::fail("the authority table is not sorted");
  return context;
}

}  // namespace ulvo::app
