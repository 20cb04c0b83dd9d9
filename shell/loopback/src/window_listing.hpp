#pragma once
// One window as the control endpoint lists it: its state now, the description it was built from, and the
// address a test opens its page at.
#include <shell/json.hpp>

#include "virtual_desktop.hpp"

namespace shell::loopback {

// {label, url, visible, minimized, focused, width, height (the inner size now), desc: {x, y (null when the
// platform was left to place it), w, h, title, and the flags}, address: the page address with the token}.
Json window_json(const WindowState& w);

}  // namespace shell::loopback
