#pragma once
// The one error type of the HTTP layer and its one-line description.

#include <string>
#include <vector>

namespace ulvo::upload {

struct HttpError {
  enum class Kind { Build, Connect, Timeout, Other };
  Kind kind = Kind::Other;
  // The chain of causes, outermost first; each a display text of its own.
  std::vector<std::string> causes;
};

// "could not be built" / "could not connect" / "timed out" / "no answer", then ": " and each cause (cut to 180
// bytes, skipped when empty or already in the text), the whole cut to 900 bytes, "HTTP {digit}" hyphenated.
std::string describe_http_error(const HttpError& error);

}  // namespace ulvo::upload
