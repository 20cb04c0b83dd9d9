#pragma once
// The few ways outside bytes become part of our one-line texts.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <ulvo/text/lossy_utf8.hpp>

namespace ulvo::upload {

// Values that must never appear in a text we build (the bearer token). Empty values are ignored.
struct Secrets {
  std::vector<std::string> values;
};

// Every occurrence of `from` (when not empty) becomes `to`; what `to` brings in is not searched again.
void replace_all(std::string& text, std::string_view from, std::string_view to);

// The text itself when it has at most `limit` bytes; otherwise its longest prefix of at most `limit` bytes that
// ends on a character boundary, followed by "…" (so the result can be limit + 3 bytes long).
std::string cut_text(std::string_view text, std::size_t limit);

// Decodes bytes as UTF-8, one U+FFFD for each maximal invalid subpart (the program's one decoder).
using ulvo::text::lossy_utf8;

// CR, LF, the other C0 controls and DEL become spaces: a quoted text never breaks our line.
std::string controls_to_spaces(std::string text);

// Every "HTTP " followed by a decimal digit becomes "HTTP-", so that only our own "HTTP {status}" reads as a
// status to the page.
std::string hyphenate_http_status(std::string text);

// The one door through which a service's or a proxy's bytes enter our texts: decoded lossily, each secret
// replaced by "[token]", controls made spaces, statuses hyphenated, then cut to `limit`.
std::string quote_body(std::string_view bytes, std::size_t limit, const Secrets& secrets);

}  // namespace ulvo::upload
