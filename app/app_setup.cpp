#include "app/start.hpp"
#include "app/tray.hpp"

namespace ulvo::app {

// Runs once when the loop is ready and "main" exists: builds the tray (app/tray.cpp).
shell::Result<void> app_setup(shell::AppHandle app) { return build_app_tray(app); }

}  // namespace ulvo::app
