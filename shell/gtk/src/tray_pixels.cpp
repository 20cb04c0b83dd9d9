/*
 * Converts an icon's pixels and a menu's labels to the forms that the tray sends over D-Bus.
 */
#include "tray_pixels.hpp"

#include <string>

namespace shell::gtk {

std::vector<std::uint8_t> rgba_to_network_argb(const Image& image) {
  std::vector<std::uint8_t> out(image.rgba.size());
  // The pixel 10 20 30 FF becomes FF 10 20 30; the bytes of an incomplete last pixel stay 0.
  for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    out[i] = image.rgba[i + 3];
    out[i + 1] = image.rgba[i];
    out[i + 2] = image.rgba[i + 1];
    out[i + 3] = image.rgba[i + 2];
  }
  return out;
}

std::string dbusmenu_label(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '_') out += '_';
    out += c;
  }
  return out;
}

}  // namespace shell::gtk
