/*
 * Turns an error into its text and then a JSON string, through lossy_utf8 because dump() throws on
 * invalid UTF-8.
 */
#include "capture/capture_error.hpp"

#include <nlohmann/json.hpp>

#include "capture/utf8_text.hpp"

namespace capture {

std::string CaptureError::text() const {
  if (kind == Kind::PermissionDenied) return "permission denied: " + message;
  return message;
}

std::string serialize_capture_error(const CaptureError& error) {
  return nlohmann::ordered_json(lossy_utf8(error.text())).dump();
}

}  // namespace capture
