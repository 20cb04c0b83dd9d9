#pragma once
// The application commands sign_in and calendar_authorize, over the browser flows of ulvo_account.
#include <chrono>
#include <cstdint>
#include <vector>

#include <account/receiver.hpp>
#include <shell/app.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// Managed state. The product keeps the defaults; only the test host changes them, so that page tests can use
// private ports and a short wait.
struct AccountSetup {
  std::chrono::milliseconds wait{300'000};
  std::vector<std::uint16_t> ports{account::LOOPBACK_PORTS.begin(), account::LOOPBACK_PORTS.end()};
};

// Registers both bodies. Fails only when one is registered already.
shell::Result<void> add_account_commands(AppCommands& commands);

}  // namespace ulvo::app
