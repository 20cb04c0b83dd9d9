#pragma once
// Lossy UTF-8 under capture's own names: the JSON writer refuses invalid UTF-8, and Linux paths and device
// names are plain bytes. The decoder itself is the program's one, in ulvo_text.
#include <ulvo/text/lossy_utf8.hpp>

namespace capture {

using ulvo::text::lossy_utf8;
using ulvo::text::path_text;

}  // namespace capture
