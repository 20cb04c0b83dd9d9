#pragma once
// The application commands upload_recording and discard_local, over the flows of ulvo_upload.
#include <memory>

#include <shell/app.hpp>
#include <upload/http_client.hpp>
#include <upload/live_state.hpp>
#include <upload/upload_recording.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// Managed state, made once at start-up: what every upload and live push call runs with, among it the
// process's one live lock and list of live recordings.
struct UploadSetup {
  upload::HttpSettings http;
  std::shared_ptr<upload::Live> live = std::make_shared<upload::Live>();
  std::shared_ptr<upload::LineSink> errors = std::make_shared<upload::StderrLines>();
};

// Registers both bodies; fails only when one of them is registered already.
shell::Result<void> add_upload_commands(AppCommands& commands);

}  // namespace ulvo::app
