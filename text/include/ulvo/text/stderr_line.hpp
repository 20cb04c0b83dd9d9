#pragma once
// Diagnostic lines on standard error, shared by capture's and the upload's notes.
#include <string_view>

namespace ulvo::text {

// Writes the whole line (the caller adds its line end) in one write(2), so that lines of several threads never
// interleave; only a short write takes another. A failing standard error has nowhere to be reported: the line
// is then lost and the caller goes on.
void write_stderr_line(std::string_view line) noexcept;

}  // namespace ulvo::text
