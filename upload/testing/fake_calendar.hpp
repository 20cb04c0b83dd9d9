#pragma once
// The fake service's calendars: what each token is answered about the meetings of its coming hours. The control
// sets it per token, seeded or issued, and a reset forgets it. Plain state with no lock of its own: the
// FakeService holds its mutex around every call and speaks HTTP for it.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

// The calendar paths, GET /v1/calendar/upcoming (a query is the service's "hours" and read as none); none for
// any other target. Fills `out` as route_request does.
std::optional<RouteOutcome> route_calendar_request(std::string_view method, std::string_view target, RouteMatch& out);
bool is_calendar_route(std::string_view route);

class FakeCalendar {
 public:
  // {token, upcoming?, calendars?, identities?, claims?}: a given `upcoming`, an object, becomes what the token is
  // answered, kept as given; null brings back the default. `calendars`, `identities` and `claims` are taken and
  // not used yet. Any other member, or a token that is not a text with something in it, changes nothing.
  std::expected<void, std::string> set(const nlohmann::ordered_json& given);
  // GET /v1/calendar/upcoming's answer for the token: as set, or the empty answer with `answered`.
  nlohmann::ordered_json upcoming(const std::string& token) const;
  void clear() { upcoming_.clear(); }

 private:
  std::map<std::string, nlohmann::ordered_json> upcoming_;  // by token; a token not here has the default
};

}  // namespace ulvo::upload::testing
