#pragma once
// The dispatcher of the application commands and the registry of their bodies.
//
// Each subsystem registers its bodies at start-up with AppCommands::add (from make_builder or its plug-in's
// setup). A listed name without a body is left unhandled, so the shell answers "Command {name} not found".
// A body reads its arguments through call.args in the order of its row (the first failure decides) and
// answers a value or an error; a throw becomes a rejection with its text.
#include <array>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <shell/app.hpp>
#include <shell/args.hpp>

#include "app/command_table.hpp"

namespace ulvo::app {

struct AppCall {
  const std::string& name;
  const shell::WindowRef& caller;
  shell::Args args;  // over the call's arguments and the parse's note of repeated keys
};

using AppCommandBody = std::function<shell::Result<shell::Json>(shell::AppHandle, const AppCall&)>;

// The required string arguments under keys, read in this order: the first failure decides.
template <std::size_t N>
shell::Result<std::array<std::string, N>> required_texts(const shell::Args& args,
                                                         const std::array<std::string_view, N>& keys) {
  std::array<std::string, N> out;
  for (std::size_t i = 0; i < N; ++i) {
    auto text = args.required<std::string>(keys[i]);
    if (!text) return std::unexpected(text.error());
    out[i] = std::move(*text);
  }
  return out;
}

// Managed state. Safe from any thread; copies share one registry.
class AppCommands {
 public:
  AppCommands();
  // Fails for a name that is not one of the 29, and for a name that has a body already.
  shell::Result<void> add(std::string_view name, AppCommandBody body);
  // The body registered for name (empty when none).
  AppCommandBody find(std::string_view name) const;

 private:
  struct Registry {
    mutable std::mutex lock;
    std::map<std::string, AppCommandBody, std::less<>> bodies;
  };
  std::shared_ptr<Registry> registry_;
};

// The application's command handler (main thread). Sync bodies answer before it returns; async bodies are
// moved into a task together with the call and answer when the task runs.
shell::Handled dispatch_app_command(shell::AppHandle app, shell::Invoke& invoke);

}  // namespace ulvo::app
