#pragma once
// Which addresses a web view may show: only our own pages (the navigation lock).
#include <string_view>

namespace shell::gtk {

inline constexpr std::string_view own_scheme = "ulvo";
inline constexpr std::string_view own_origin = "ulvo://localhost";

// A document of our asset scheme on our one host: "ulvo://localhost" followed by nothing, "/", "?" or "#".
bool is_own_uri(std::string_view uri);

enum class NavigationVerdict { allow, open_externally, ignore };

// uri: where the navigation goes; user_link_click: the user clicked a link (not a script's redirect).
// Our own pages and the blank documents of frames load; a user's click on an address the opener's scope
// allows goes to the system's handler; everything else is ignored.
NavigationVerdict judge_navigation(std::string_view uri, bool user_link_click);

}  // namespace shell::gtk
