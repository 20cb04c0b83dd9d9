/*
 * Connects two page commands to the upload library. Each handler reads its arguments first and
 * returns a bad argument's error unchanged, then runs the library's body and passes a failure
 * through shell::fail. An upload draws its HTTP access and error sink from the application's
 * state, reports progress through WindowEvents, and ends early when the application's stop is
 * tripped.
 */
#include "app/upload_commands.hpp"

#include <upload/discard.hpp>
#include <upload/records.hpp>
#include <upload/stretches.hpp>
#include <upload/time.hpp>

#include "app/app_stop.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::Result;

// Progress goes to every window; a window that cannot take it does not stop the upload.
class WindowEvents final : public upload::EventSink {
 public:
  explicit WindowEvents(shell::AppHandle app) : app_(std::move(app)) {}
  // The override is noexcept, so an exception leaving it would end the process; hence the
  // catch-all.
  void emit(std::string_view event, const Json& payload) noexcept override {
    try {
      (void)app_.emit(event, payload);
    } catch (...) {
    }
  }

 private:
  shell::AppHandle app_;
};

Result<Json> upload_recording(shell::AppHandle app, const AppCall& call) {
  auto req = call.args.record("req", upload::read_upload_request);
  if (!req) return std::unexpected(req.error());

  const UploadSetup& setup = app.state<UploadSetup>();
  std::stop_token token = app.state<AppStop>().token();

  // The sleeper and the upload environment get the same token, so one stop request reaches both.
  upload::StopSleeper sleeper(token);
  WindowEvents events(app);
  upload::LiveRoad road(setup.live);
  upload::UploadEnv env{setup.http, sleeper, events, *setup.errors, road, token};
  auto result = upload::upload_recording_body(*req, env);
  if (!result) return shell::fail(std::move(result.error()));
  return upload::upload_result_json(*result);
}

Result<Json> discard_local(shell::AppHandle, const AppCall& call) {
  auto path = call.args.required<std::string>("path");
  if (!path) return std::unexpected(path.error());
  auto removed = upload::discard_local_body(*path);
  if (!removed) return shell::fail(std::move(removed.error()));
  return Json(nullptr);
}

}  // namespace

Result<void> add_upload_commands(AppCommands& commands) {
  // A failed first registration returns at once, and discard_local is then not added.
  if (auto added = commands.add("upload_recording", upload_recording); !added) return added;
  return commands.add("discard_local", discard_local);
}

}  // namespace ulvo::app
