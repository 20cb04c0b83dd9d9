#pragma once
// The application commands push_live and abandon_live, over the live push of ulvo_upload.
#include <shell/app.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// Registers both bodies; they run with the managed UploadSetup. Fails only when one is registered already.
shell::Result<void> add_live_commands(AppCommands& commands);

}  // namespace ulvo::app
