/*
 * Turns outside bytes into short one-line quotes; the helpers share no state, and quote_body
 * chains them in an order that matters.
 */
#include "upload/texts.hpp"

namespace ulvo::upload {

namespace {

constexpr std::string_view ellipsis = "\xE2\x80\xA6";

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

std::string cut_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return std::string(text);
  // text[end] is the first byte left out. Cutting "aé" at 2 would split the é, so end moves back
  // to 1 and the result is "a…".
  std::size_t end = limit;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  std::string out(text.substr(0, end));
  out += ellipsis;
  return out;
}

std::string controls_to_spaces(std::string text) {
  for (char& c : text) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = ' ';
  }
  return text;
}

std::string hyphenate_http_status(std::string text) {
  constexpr std::string_view marker = "HTTP ";
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    std::size_t next = at + marker.size();
    if (next < text.size() && text[next] >= '0' && text[next] <= '9') text[at + 4] = '-';
  }
  return text;
}

std::string quote_body(std::string_view bytes, std::size_t limit, const Secrets& secrets) {
  std::string text = lossy_utf8(bytes);
  // This must come before the cut, or a token split at the limit would leave its first part in the
  // text.
  for (const std::string& secret : secrets.values) replace_all(text, secret, "[token]");
  // Done before the status step, so that "HTTP\n410" becomes "HTTP 410" and is then hyphenated
  // too.
  text = controls_to_spaces(std::move(text));
  text = hyphenate_http_status(std::move(text));
  return cut_text(text, limit);
}

}  // namespace ulvo::upload
