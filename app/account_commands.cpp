/*
 * Supplies the bodies of the sign_in and calendar_authorize commands and registers them. Each body
 * reads its arguments from the call, then gives with_flow a lambda that starts the matching
 * account flow. with_flow lends that flow an opener, a way to show the main window and its
 * options, then turns its outcome into the command's answer.
 */
#include "app/account_commands.hpp"

#include <account/flows.hpp>

#include "app/app_stop.hpp"
#include "app/guard.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::Result;

// The shell's opener belongs to the main thread; a flow runs on its task and reaches it through the loop.
class LoopOpener final : public shell::Opener {
 public:
  explicit LoopOpener(shell::AppHandle app) : app_(std::move(app)) {}
  Result<void> open_url(const std::string& url) override { return app_.open_url(url); }

 private:
  shell::AppHandle app_;
};

// Both states are optional: without AccountSetup the wait and ports keep their FlowOptions
// defaults. The token ties the flow to the source that trip_app_stop signals.
account::FlowOptions flow_options(const shell::AppHandle& app) {
  account::FlowOptions options;
  if (const auto* setup = app.try_state<AccountSetup>()) {
    options.wait = setup->wait;
    options.ports = setup->ports;
  }
  if (const auto* stop = app.try_state<AppStop>()) options.stop = stop->token();
  return options;
}

// Arguments first, in the table's order: a call that cannot be read never binds a port.
template <class Flow>
Result<Json> with_flow(shell::AppHandle app, Flow flow) {
  LoopOpener opener(app);
  account::FlowEnv env{opener, [app] { show_main_window(app); }};
  auto answer = flow(env, flow_options(app));
  if (!answer) return shell::fail(std::move(answer.error()));
  return std::move(*answer);
}

Result<Json> sign_in(shell::AppHandle app, const AppCall& call) {
  // The texts are unpacked by position below, so this key order must match the structured binding.
  auto texts = required_texts<3>(call.args, {"apiBase", "deviceName", "provider"});
  if (!texts) return std::unexpected(texts.error());
  auto& [api_base, device_name, provider] = *texts;
  account::SignInArgs args{std::move(api_base), std::move(device_name), std::move(provider)};
  // Capturing args by reference holds because with_flow calls the lambda before it returns, while
  // args is still on this frame.
  return with_flow(app, [&](account::FlowEnv& env, const account::FlowOptions& options) {
    return account::sign_in(args, env, options);
  });
}

Result<Json> calendar_authorize(shell::AppHandle app, const AppCall& call) {
  auto texts = required_texts<3>(call.args, {"apiBase", "token", "provider"});
  if (!texts) return std::unexpected(texts.error());
  // A failed read of the hint rejects the call before the flow starts.
  auto hint = call.args.optional<std::string>("hint");
  if (!hint) return std::unexpected(hint.error());
  auto& [api_base, token, provider] = *texts;
  account::CalendarArgs args{std::move(api_base), std::move(token), std::move(provider), std::move(*hint)};
  return with_flow(app, [&](account::FlowEnv& env, const account::FlowOptions& options) {
    return account::calendar_authorize(args, env, options);
  });
}

}  // namespace

Result<void> add_account_commands(AppCommands& commands) {
  // The first refused registration ends the setup, so calendar_authorize is then not added.
  if (auto added = commands.add("sign_in", sign_in); !added) return added;
  return commands.add("calendar_authorize", calendar_authorize);
}

}  // namespace ulvo::app
