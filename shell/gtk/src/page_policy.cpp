#include "page_policy.hpp"

#include <shell/plugins/opener.hpp>

namespace shell::gtk {

bool is_own_uri(std::string_view uri) {
  if (!uri.starts_with(own_origin)) return false;
  std::string_view rest = uri.substr(own_origin.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

NavigationVerdict judge_navigation(std::string_view uri, bool user_link_click) {
  if (is_own_uri(uri)) return NavigationVerdict::allow;
  // Frames of our pages may start blank (srcdoc frames, about:blank placeholders); they get no bridge,
  // since the user scripts are limited to the top frame of our origin.
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::allow;
  if (user_link_click && OpenerScope::allows(uri)) return NavigationVerdict::open_externally;
  return NavigationVerdict::ignore;
}

}  // namespace shell::gtk
