#include <shell/bridge.hpp>

namespace shell {
namespace {

constexpr std::string_view config_marker = "/*ULVO_CONFIG*/null";
constexpr std::string_view transport_marker = "/*ULVO_TRANSPORT*/null";

// Inside an HTML <script> element "</" would end it early; "<\/" means the same to JavaScript. In JSON and
// in JavaScript strings "\/" is "/", and outside strings "</" never occurs in the bridge.
std::string escape_script_end(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') {
      out += "<\\/";
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string bridge_script(const Json& config, std::string_view transport_function) {
  // Both markers are found in the bridge's own text first, so nothing a value holds can be taken for one.
  std::string_view source = bridge_source();
  auto config_at = source.find(config_marker);
  auto transport_at = source.find(transport_marker);
  if (config_at == std::string_view::npos || transport_at == std::string_view::npos || transport_at < config_at)
    return "";
  std::string text;
  text += source.substr(0, config_at);
  text += dump_lossy(config);
  text += source.substr(config_at + config_marker.size(), transport_at - config_at - config_marker.size());
  text += "(" + std::string(transport_function) + "\n)";
  text += source.substr(transport_at + transport_marker.size());
  return escape_script_end(std::move(text));
}

}  // namespace shell
