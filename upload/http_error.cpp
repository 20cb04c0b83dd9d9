/*
 * Turns an HttpError into one line of text: words for its kind, then each cause that adds
 * something new.
 */
#include "upload/http_error.hpp"

#include "upload/texts.hpp"

namespace ulvo::upload {

namespace {
const char* lead_words(HttpError::Kind kind) {
  switch (kind) {
    case HttpError::Kind::Build: return "could not be built";
    case HttpError::Kind::Connect: return "could not connect";
    case HttpError::Kind::Timeout: return "timed out";
    case HttpError::Kind::Other: break;
  }
  return "no answer";
}
}  // namespace

std::string describe_http_error(const HttpError& error) {
  std::string text = lead_words(error.kind);
  for (const std::string& cause : error.causes) {
    std::string part = cut_text(controls_to_spaces(lossy_utf8(cause)), 180);
    // Compared after cleaning and cutting, the form in which earlier parts were added, so a
    // repeated cause drops out.
    if (part.empty() || text.find(part) != std::string::npos) continue;
    text += ": ";
    text += part;
  }
  return hyphenate_http_status(cut_text(text, 900));
}

}  // namespace ulvo::upload
