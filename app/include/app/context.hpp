#pragma once
// The generated configuration the shell is built from: identity and version, the one window "main", the
// window icon, the updater's settings, the embedded pages and the command authority. Every value is a
// constant of the build.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <shell/context.hpp>

namespace ulvo::app {

inline constexpr std::string_view app_identifier = "org.korvanex.ulvo.desktop";
inline constexpr std::uint32_t icon_side = 32;
inline constexpr std::size_t icon_bytes = icon_side * icon_side * 4;
inline constexpr shell::Rgba window_background{14, 15, 19, 255};

shell::PackageInfo package_info();
shell::WindowDesc main_window_desc();
// Our mark, 32x32 RGBA, from the committed artwork.
shell::Image window_icon();
// {"endpoints": [host + "/updates/{{target}}/{{arch}}/{{current_version}}"], "pubkey": key}; no endpoint
// when no host was configured.
shell::Json updater_settings(std::string_view host, std::string_view pubkey);

// The whole Context. Fails only when a table compiled into the program is malformed (an unsorted authority
// table, an icon of the wrong size, pages without "/index.html").
shell::Result<shell::Context> build_context();

// The build's settings (from the CMake cache) and the icon's bytes.
namespace generated {
std::string_view version();
std::string_view update_host();
std::string_view update_pubkey();
std::span<const std::uint8_t> icon_rgba();
}  // namespace generated

}  // namespace ulvo::app
