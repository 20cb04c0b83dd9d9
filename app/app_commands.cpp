#include "app/app_commands.hpp"

#include <exception>
#include <utility>

namespace ulvo::app {
namespace {

// Runs a body and answers its call exactly once. A throw is the call's rejection with its text; the body
// never leaves the call unanswered.
void run_body(const AppCommandBody& body, shell::AppHandle app, shell::Invoke& invoke) {
  shell::Result<shell::Json> result = shell::fail("command " + invoke.name + " failed");
  try {
    AppCall call{invoke.name, invoke.caller, shell::Args(invoke.name, invoke.args, invoke.repeats.get())};
    result = body(app, call);
  } catch (const std::exception& e) {
    result = shell::fail(e.what());
  } catch (...) {
    result = shell::fail("command " + invoke.name + " failed");
  }
  invoke.resolver.settle(std::move(result));
}

}  // namespace

AppCommands::AppCommands() : registry_(std::make_shared<Registry>()) {}

shell::Result<void> AppCommands::add(std::string_view name, AppCommandBody body) {
  if (!find_command(name)) return shell::fail("no application command is named " + std::string(name));
  if (!body) return shell::fail("the body for " + std::string(name) + " is empty");
  std::lock_guard guard(registry_->lock);
  auto [it, inserted] = registry_->bodies.emplace(std::string(name), std::move(body));
  if (!inserted) return shell::fail("a body for " + std::string(name) + " is registered already");
  return {};
}

AppCommandBody AppCommands::find(std::string_view name) const {
  std::lock_guard guard(registry_->lock);
  auto it = registry_->bodies.find(name);
  return it == registry_->bodies.end() ? AppCommandBody{} : it->second;
}

shell::Handled dispatch_app_command(shell::AppHandle app, shell::Invoke& invoke) {
  const CommandSpec* spec = find_command(invoke.name);
  if (!spec) return shell::Handled::no;
  auto* commands = app.try_state<AppCommands>();
  if (!commands) return shell::Handled::no;
  AppCommandBody body = commands->find(spec->name);
  if (!body) return shell::Handled::no;

  if (spec->kind == CommandKind::sync) {
    run_body(body, app, invoke);
    return shell::Handled::yes;
  }
  // The task owns the call from here. A task the pool refuses is dropped unrun, and the dropped resolver
  // rejects the call, so it is still answered once.
  auto owned = std::make_shared<shell::Invoke>(std::move(invoke));
  app.tasks().spawn([app, owned, body = std::move(body)] { run_body(body, app, *owned); });
  return shell::Handled::yes;
}

}  // namespace ulvo::app
