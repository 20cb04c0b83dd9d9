#pragma once
#include <filesystem>
#include <string_view>

#include <shell/json.hpp>

namespace shell {

// $XDG_DATA_HOME when it is set and absolute, otherwise $HOME/.local/share, then "/" + identifier.
// xdg_data_home and home are the variables' values (nullptr when unset).
Result<std::filesystem::path> local_data_dir_for(std::string_view identifier, const char* xdg_data_home,
                                                 const char* home);

}  // namespace shell
