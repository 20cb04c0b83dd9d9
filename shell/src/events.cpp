/*
 * Decides whether text can serve as an event name: one or more ASCII letters, digits, "-", "/",
 * ":" or "_".
 */
#include <shell/events.hpp>

namespace shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace shell
