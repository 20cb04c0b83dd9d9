#include "languages.hpp"

#include <algorithm>

namespace shell::gtk {

std::vector<std::string> language_tags(const std::vector<std::string>& locale_names) {
  std::vector<std::string> tags;
  for (const std::string& name : locale_names) {
    // language[_territory][.codeset][@modifier]: the codeset and the modifier say nothing about language.
    std::string base = name.substr(0, name.find_first_of(".@"));
    if (base.empty() || base == "C" || base == "POSIX") continue;
    std::replace(base.begin(), base.end(), '_', '-');
    if (std::find(tags.begin(), tags.end(), base) == tags.end()) tags.push_back(base);
  }
  return tags;
}

}  // namespace shell::gtk
