/*
 * Answers the page's commands about notices and about the offer state. A notice body that takes
 * arguments reads them first, so a malformed call is refused even though notify_unsupported would
 * do nothing with it, and then passes that layer's result back as Json. Offers take the longest
 * way: schedule_meeting_offers hands read_offers to the argument reader, which builds the
 * Scheduled records before schedule sees them. offer_state stands apart: it asks the main window
 * and the capture plug-in, and has to run off the main thread. add_notify_commands ties the bodies
 * to their command names.
 */
#include "app/notify.hpp"

#include <cassert>
#include <utility>

#include <capture/plugin/capture_plugin.hpp>

#include "app/guard.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::Result;

// The notice layer of a system without notices: nothing is shown, armed or withdrawn, and the permission
// state is "unsupported".
namespace notify_unsupported {
Json status() {
  return {{"canPrompt", false}, {"canAlert", false}, {"canBreakFocus", false}, {"status", "unsupported"}};
}
Json request() { return {{"granted", false}, {"status", "unsupported"}}; }
bool open_settings() { return false; }
bool post(const std::string&, const std::string&, const std::string&) { return false; }
// schedule_meeting_offers passes the ids returned here on as its answer, so with none armed the
// page gets [].
std::vector<std::string> schedule(const std::vector<Scheduled>&) { return {}; }
void withdraw(const std::vector<std::string>&) {}
}  // namespace notify_unsupported

// The index counts from 0: a second offer that lacks only its title gives "missing field `title`
// at index 1".
std::string at_index(std::string reason, std::size_t i) { return std::move(reason) + " at index " + std::to_string(i); }

// Each known key is checked as the offer lists it, so a value of the wrong type is named before a missing key;
// the missing ones follow in the order eventId, title, body, after.
std::expected<Scheduled, std::string> read_offer(const Json& offer, std::size_t i) {
  if (!offer.is_object()) return std::unexpected(at_index(shell::Args::type_reason("an object", offer), i));
  Scheduled out;
  // Maps each text key to the member it fills. subtitle is listed here but not among the required
  // keys below, so an offer without it keeps the value Scheduled starts with; a subtitle of null
  // is still refused, as it is not a string.
  const std::pair<std::string_view, std::string*> texts[] = {
      {"eventId", &out.event_id}, {"title", &out.title}, {"subtitle", &out.subtitle}, {"body", &out.body}};
  // A key that is neither "after" nor in texts matches nothing and is passed over without an
  // error.
  for (const auto& [key, value] : offer.items()) {
    if (key == "after") {
      if (!value.is_number()) return std::unexpected(at_index("`after`: " + shell::Args::type_reason("a number", value), i));
      out.after = value.get<double>();
      continue;
    }
    for (const auto& [name, field] : texts) {
      if (key != name) continue;
      if (!value.is_string()) return std::unexpected(at_index("`" + key + "`: " + shell::Args::type_reason("a string", value), i));
      *field = value.get<std::string>();
    }
  }
  // Only presence is left to check, as the loop has already refused wrong types: {"eventId": 5}
  // fails there over its type and is not told that title is missing.
  for (const char* key : {"eventId", "title", "body", "after"}) {
    if (!offer.contains(key)) return std::unexpected(at_index(std::string("missing field `") + key + "`", i));
  }
  return out;
}

Result<Json> notice_status(shell::AppHandle, const AppCall&) { return notify_unsupported::status(); }
Result<Json> request_notices(shell::AppHandle, const AppCall&) { return notify_unsupported::request(); }
Result<Json> open_notice_settings(shell::AppHandle, const AppCall&) { return Json(notify_unsupported::open_settings()); }

Result<Json> post_call_notice(shell::AppHandle, const AppCall& call) {
  auto texts = required_texts<3>(call.args, {"id", "title", "body"});
  if (!texts) return std::unexpected(texts.error());
  return Json(notify_unsupported::post((*texts)[0], (*texts)[1], (*texts)[2]));
}

Result<Json> post_update_notice(shell::AppHandle, const AppCall& call) {
  auto texts = required_texts<3>(call.args, {"version", "title", "body"});
  if (!texts) return std::unexpected(texts.error());
  return Json(notify_unsupported::post((*texts)[0], (*texts)[1], (*texts)[2]));
}

Result<Json> withdraw_call_notice(shell::AppHandle, const AppCall& call) {
  auto id = call.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  // withdraw takes a list, so the single id goes in as a list of one. The answer is null whether
  // or not anything was withdrawn.
  notify_unsupported::withdraw({std::move(*id)});
  return Json(nullptr);
}

Result<Json> withdraw_update_notice(shell::AppHandle, const AppCall& call) {
  auto version = call.args.required<std::string>("version");
  if (!version) return std::unexpected(version.error());
  notify_unsupported::withdraw({std::move(*version)});
  return Json(nullptr);
}

Result<Json> schedule_meeting_offers(shell::AppHandle, const AppCall& call) {
  // One bad offer fails the whole call here, before schedule runs, so no part of the list is
  // passed on.
  auto offers = call.args.record<std::vector<Scheduled>>("offers", read_offers, shell::Args::Repeats::refuse);
  if (!offers) return std::unexpected(offers.error());
  // Made as an array from the start, so that no armed ids give [] and not null.
  Json armed = Json::array();
  for (auto& id : notify_unsupported::schedule(*offers)) armed.push_back(std::move(id));
  return armed;
}

Result<Json> withdraw_meeting_offers(shell::AppHandle, const AppCall& call) {
  auto ids = call.args.required<std::vector<std::string>>("eventIds");
  if (!ids) return std::unexpected(ids.error());
  notify_unsupported::withdraw(*ids);
  return Json(nullptr);
}

Result<Json> offer_state_command(shell::AppHandle app, const AppCall&) { return offer_state(app); }

// Each query waits for the main thread; they stop at the first that decides. A failed minimized query counts
// as not minimized, every other failure as not in front.
bool main_in_front(const shell::AppHandle& app) {
  // Without a window under main_label the answer is already no, and the other queries are not
  // made.
  auto main = app.window(main_label);
  if (!main) return false;
  auto visible = main->is_visible();
  if (!visible || !*visible) return false;
  auto minimized = main->is_minimized();
  if (minimized && *minimized) return false;
  auto focused = main->is_focused();
  return focused && *focused;
}

}  // namespace

// Stops at the first offer that read_offer refuses and returns that error alone, dropping the
// offers read so far. An empty list is valid and gives an empty vector.
std::expected<std::vector<Scheduled>, std::string> read_offers(const Json& offers) {
  if (!offers.is_array()) return std::unexpected(shell::Args::type_reason("a list", offers));
  std::vector<Scheduled> out;
  out.reserve(offers.size());
  for (std::size_t i = 0; i < offers.size(); ++i) {
    auto offer = read_offer(offers[i], i);
    if (!offer) return std::unexpected(std::move(offer.error()));
    out.push_back(std::move(*offer));
  }
  return out;
}

Json offer_state(const shell::AppHandle& app) {
  // The window queries wait for the main thread, so callers must be on another one. With NDEBUG
  // defined the assert is compiled out and the rule rests on the callers.
  assert(!app.loop().on_main_thread());
  bool front = main_in_front(app);
  // After the window queries, as the page's offers read them.
  bool recording = capture::is_recording(app);
  return {{"front", front}, {"recording", recording}};
}

Result<void> add_notify_commands(AppCommands& commands) {
  const std::pair<std::string_view, AppCommandBody> bodies[] = {
      {"notice_status", notice_status},
      {"request_notices", request_notices},
      {"open_notice_settings", open_notice_settings},
      {"post_call_notice", post_call_notice},
      {"withdraw_call_notice", withdraw_call_notice},
      {"post_update_notice", post_update_notice},
      {"withdraw_update_notice", withdraw_update_notice},
      {"schedule_meeting_offers", schedule_meeting_offers},
      {"withdraw_meeting_offers", withdraw_meeting_offers},
      {"offer_state", offer_state_command},
  };
  // Stops at the first name that cannot be added and returns its error; names added before it stay
  // registered, as nothing here takes them out.
  for (const auto& [name, body] : bodies) {
    if (auto added = commands.add(name, body); !added) return added;
  }
  return {};
}

}  // namespace ulvo::app
