#include "app/live_commands.hpp"

#include <upload/live_push.hpp>
#include <upload/records.hpp>
#include <upload/time.hpp>

#include "app/app_stop.hpp"
#include "app/upload_commands.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::Result;

// The argument is read before anything else: a request that cannot be read never waits for the live lock.
// Then `flow` runs with the process's live state, its waits and transfers ended by the application's stop.
template <class Flow>
Result<Json> with_live_request(shell::AppHandle app, const AppCall& call, Flow flow) {
  auto req = call.args.record("req", upload::read_live_request);
  if (!req) return std::unexpected(req.error());

  const UploadSetup& setup = app.state<UploadSetup>();
  std::stop_token token = app.state<AppStop>().token();
  upload::StopSleeper sleeper(token);
  upload::SteadyClock clock;
  upload::LiveEnv env{setup.http, sleeper, clock, token};
  return flow(*req, *setup.live, env);
}

Result<Json> push_live(shell::AppHandle app, const AppCall& call) {
  return with_live_request(app, call, [](const upload::LiveRequest& req, upload::Live& live, upload::LiveEnv& env) -> Result<Json> {
    auto result = upload::push_live(req, live, env);
    if (!result) return shell::fail(std::move(result.error()));
    return upload::live_result_json(*result);
  });
}

Result<Json> abandon_live(shell::AppHandle app, const AppCall& call) {
  return with_live_request(app, call, [](const upload::LiveRequest& req, upload::Live& live, upload::LiveEnv& env) -> Result<Json> {
    auto dropped = upload::abandon_live(req, live, env);
    if (!dropped) return shell::fail(std::move(dropped.error()));
    return Json(nullptr);
  });
}

}  // namespace

Result<void> add_live_commands(AppCommands& commands) {
  if (auto added = commands.add("push_live", push_live); !added) return added;
  return commands.add("abandon_live", abandon_live);
}

}  // namespace ulvo::app
