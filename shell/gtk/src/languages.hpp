#pragma once
// The locale's language names (as g_get_language_names() lists them) turned into web language tags.
#include <string>
#include <vector>

namespace shell::gtk {

// "de_DE.UTF-8" gives "de-DE"; "de" stays "de"; "C", "POSIX" and duplicates are left out. Order is kept.
std::vector<std::string> language_tags(const std::vector<std::string>& locale_names);

}  // namespace shell::gtk
