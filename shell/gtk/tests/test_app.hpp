#pragma once
// The Context of the desktop test's application.
#include <shell/context.hpp>

namespace desktop_test {

// A 32x32 icon with a pattern, so that a wrong byte order shows.
shell::Image test_icon();
// "main" (1100x720, at least 720x520, background rgb(14,15,19)) on the test pages.
shell::Context test_context();

}  // namespace desktop_test
