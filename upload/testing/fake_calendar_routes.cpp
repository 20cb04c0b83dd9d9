// The fake service's calendar routes and their control, /_fake/calendar, spoken over HTTP for FakeCalendar.

#include <httplib.h>

#include "upload/testing/fake_calendar.hpp"
#include "upload/testing/fake_service.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

std::string error_body(const std::string& why) { return OrderedJson{{"error", why}}.dump(); }

// The claim's code from exactly {code}, a text.
std::optional<std::string> claim_code(const std::string& body) {
  OrderedJson parsed = OrderedJson::parse(body, nullptr, false);
  if (!parsed.is_object() || parsed.size() != 1 || !parsed.contains("code") || !parsed["code"].is_string()) {
    return std::nullopt;
  }
  return parsed["code"].get<std::string>();
}

}  // namespace

FakeService::Reply FakeService::calendar_route(const RouteMatch& route, const httplib::Request& req,
                                               const std::string& body) {
  // The route has let only a known bearer through, so the token is there.
  std::string token = bearer_token(req).value_or(std::string());
  const std::string& name = route.name;
  bool sends_body = name == "calendar-scheduled" || name == "me-reminder" || name == "calendar-claim";
  if (sends_body && !is_json_body(req)) return {400, error_body("the body must be sent as application/json")};
  std::lock_guard lock(mutex_);
  if (name == "calendar-upcoming") return {200, calendar_.upcoming(token).dump()};
  if (name == "calendars") return {200, OrderedJson{{"calendars", calendar_.calendars(token)}}.dump()};
  if (name == "identities") return {200, OrderedJson{{"identities", calendar_.identities(token)}}.dump()};
  if (name == "calendar-scheduled") {
    if (std::optional<std::string> why = scheduled_refusal(body)) return {400, error_body(*why)};
    return {200, "{}"};
  }
  if (name == "me-reminder") {
    std::expected<OrderedJson, std::string> reminder = read_reminder(body);
    if (!reminder) return {400, error_body(reminder.error())};
    // Kept on the account, so that the next GET /v1/me carries it; the fake's own token gets an account here.
    auto account = accounts_.find(token);
    if (account == accounts_.end()) account = accounts_.emplace(token, FakeAccount{options_.user}).first;
    account->second.me["reminder"] = *reminder;
    return {200, OrderedJson{{"reminder", *reminder}}.dump()};
  }
  if (name == "calendar-claim") {
    std::optional<std::string> code = claim_code(body);
    if (!code) return {400, error_body("the claim is exactly {code}, a text")};
    std::expected<OrderedJson, std::string> claimed = calendar_.claim(token, *code);
    if (!claimed) return {400, error_body(claimed.error())};
    return {200, claimed->dump()};
  }
  if (name == "calendar-delete") {
    std::optional<OrderedJson> removed = calendar_.remove(token, route.id);
    if (!removed) return {404, R"({"error":"not found"})"};
    return {200, removed->dump()};
  }
  return {404, R"({"error":"no such resource"})"};
}

FakeService::Reply FakeService::calendar_control(const std::string& method, const std::string& body) {
  if (method != "POST") return {405, R"({"error":"method not allowed"})"};
  OrderedJson given;
  try {
    // Ordered, so that configured answers and lists keep the members in the order the test gave them.
    given = OrderedJson::parse(body);
  } catch (const nlohmann::json::exception&) {
    return {400, R"({"error":"not JSON"})"};
  }
  std::lock_guard lock(mutex_);
  std::expected<void, std::string> done = calendar_.set(given);
  if (!done) return {400, error_body(done.error())};
  return {200, "{}"};
}

}  // namespace ulvo::upload::testing
