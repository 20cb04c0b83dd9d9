#pragma once
// The virtual desktop's screen: its monitors (work areas in physical px, the primary first, as
// Backend::monitors() answers them) and the pointer, which may be unknown. A test sets it through the control
// endpoint to place windows on several monitors or none.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <shell/json.hpp>
#include <shell/window.hpp>

namespace shell::loopback {

struct VirtualScreen {
  // One 1920x1080 monitor at scale 1 with the pointer in its middle: what a test sees unless it says otherwise.
  std::vector<Monitor> monitors{Monitor{0, 0, 1920, 1080, 1.0}};
  std::optional<std::pair<double, double>> pointer{std::pair{960.0, 540.0}};
};

// Reads {"monitors": [{x, y, w, h, scale, primary?}, ...], "pointer": [x, y] | null}. Both keys are needed
// and no other is taken, so that a misspelt one is refused rather than ignored; x, y, w, h are whole
// numbers, w and h above 0, scale a number above 0; at most one monitor is primary and it goes first (with
// none marked, the first is). An empty list is a desktop without monitors; a null pointer cannot be found.
Result<VirtualScreen> parse_screen(const Json& body);

// One line for the log: "screen set 2 monitors, pointer 2500,300" or "... no pointer".
std::string screen_log_text(const VirtualScreen& screen);

}  // namespace shell::loopback
