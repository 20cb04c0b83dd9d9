#include "upload/testing/fake_calendar.hpp"

#include <httplib.h>

#include <algorithm>
#include <array>

#include "upload/testing/fake_service.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The calendar routes. A new route is a row here and a branch in FakeService::calendar_route.
constexpr FixedRoute calendar_rows[] = {
    {"calendar-upcoming", "GET", "/v1/calendar/upcoming"},
};

// The members of the control's body; all but token and upcoming wait for the routes that will read them.
constexpr std::array<std::string_view, 5> control_members = {"token", "upcoming", "calendars", "identities",
                                                             "claims"};

OrderedJson default_upcoming() {
  return OrderedJson::parse(
      R"({"events":[],"unread":[],"connected":0,"dropped":{"allDay":0,"declined":0},"recorded":[],"answered":[]})");
}

}  // namespace

std::optional<RouteOutcome> route_calendar_request(std::string_view method, std::string_view target,
                                                   RouteMatch& out) {
  return route_fixed(calendar_rows, method, target, out);
}

bool is_calendar_route(std::string_view route) { return names_fixed_route(calendar_rows, route); }

std::expected<void, std::string> FakeCalendar::set(const OrderedJson& given) {
  if (!given.is_object()) return std::unexpected("the calendar data is an object");
  for (const auto& [key, value] : given.items()) {
    if (std::find(control_members.begin(), control_members.end(), key) == control_members.end()) {
      return std::unexpected("the calendar data has no member " + key);
    }
  }
  auto token = given.find("token");
  if (token == given.end() || !token->is_string() || token->get_ref<const std::string&>().empty()) {
    return std::unexpected("the calendar data needs a text token");
  }
  auto upcoming = given.find("upcoming");
  if (upcoming != given.end() && !upcoming->is_object() && !upcoming->is_null()) {
    return std::unexpected("upcoming is an object, or null for the empty answer");
  }
  const std::string& key = token->get_ref<const std::string&>();
  if (upcoming == given.end()) return {};
  if (upcoming->is_null()) {
    upcoming_.erase(key);
  } else {
    upcoming_[key] = *upcoming;
  }
  return {};
}

OrderedJson FakeCalendar::upcoming(const std::string& token) const {
  auto it = upcoming_.find(token);
  return it == upcoming_.end() ? default_upcoming() : it->second;
}

FakeService::Reply FakeService::calendar_route(const RouteMatch& route, const httplib::Request& req) {
  // The route has let only a known bearer through, so the token is there.
  std::string token = bearer_token(req).value_or(std::string());
  std::lock_guard lock(mutex_);
  if (route.name == "calendar-upcoming") return {200, calendar_.upcoming(token).dump()};
  return {404, R"({"error":"no such resource"})"};
}

FakeService::Reply FakeService::calendar_control(const std::string& method, const std::string& body) {
  if (method != "POST") return {405, R"({"error":"method not allowed"})"};
  OrderedJson given;
  try {
    // Ordered, so that a configured answer keeps the members in the order the test gave them.
    given = OrderedJson::parse(body);
  } catch (const nlohmann::json::exception&) {
    return {400, R"({"error":"not JSON"})"};
  }
  std::lock_guard lock(mutex_);
  std::expected<void, std::string> done = calendar_.set(given);
  if (!done) return {400, OrderedJson{{"error", done.error()}}.dump()};
  return {200, "{}"};
}

}  // namespace ulvo::upload::testing
