#pragma once
#include <string_view>

#include <shell/app.hpp>

namespace shell {

// The addresses the page may open: a case-sensitive prefix "mailto:", "tel:", "http://" or "https://".
struct OpenerScope {
  static bool allows(std::string_view url);
};

// "opener": open_url {url, with?} opens an address the scope allows; a non-null `with` is refused.
PluginBuilder opener_plugin();

}  // namespace shell
