/*
 * Works out a per-application data directory from the identifier and two environment values,
 * without touching the disk.
 */
#include <shell/paths.hpp>

namespace shell {

Result<std::filesystem::path> local_data_dir_for(std::string_view identifier, const char* xdg_data_home,
                                                 const char* home) {
  if (xdg_data_home && *xdg_data_home) {
    std::filesystem::path xdg(xdg_data_home);
    // A relative XDG_DATA_HOME is ignored, and HOME decides instead.
    if (xdg.is_absolute()) return xdg / std::string(identifier);
  }
  if (!home || !*home) return fail("no home directory: HOME is not set");
  return std::filesystem::path(home) / ".local" / "share" / std::string(identifier);
}

}  // namespace shell
