#include "app/start.hpp"

namespace ulvo::app {

// Runs once when the loop is ready and "main" exists. The tray is not built yet: it arrives with the
// desktop backend, and the test host has none.
shell::Result<void> app_setup(shell::AppHandle) { return {}; }

}  // namespace ulvo::app
