#pragma once
// The StatusNotifierItem icon format: ARGB32 in network byte order (A, R, G, B per pixel).
#include <cstdint>
#include <string>
#include <vector>

#include <shell/window.hpp>

namespace shell::gtk {

std::vector<std::uint8_t> rgba_to_network_argb(const Image& image);

// A menu label for the D-Bus menu, where "_" marks a mnemonic: a literal "_" is written "__".
std::string dbusmenu_label(const std::string& text);

}  // namespace shell::gtk
