#pragma once
// The fake service's calendars: per token, seeded or issued, the meetings of its coming hours, the calendars it
// has connected, the identities it signed in with and the claims a consent page may hand back, with the routes
// that read and change them. The control sets them per token and a reset forgets them. Plain state with no lock
// of its own: the FakeService holds its mutex around every call and speaks HTTP for it.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

// The calendar paths: GET /v1/calendar/upcoming (a query is the service's "hours" and read as none),
// POST /v1/calendar/scheduled, PUT /v1/me/reminder, GET /v1/calendars, GET /v1/identities,
// POST /v1/calendars/claim and DELETE /v1/calendars/{id}; none for any other target, /v1/calendars/connect
// included (an account route). Fills `out` as route_request does.
std::optional<RouteOutcome> route_calendar_request(std::string_view method, std::string_view target, RouteMatch& out);
bool is_calendar_route(std::string_view route);

// Why a POST /v1/calendar/scheduled body is refused: it must be an object of exactly `cards` (objects of
// exactly a text `eventId` and an `at` written YYYY-MM-DDTHH:MM:SS[.fraction]Z) and `answered` (texts).
std::optional<std::string> scheduled_refusal(std::string_view body);
// The reminder settings of a PUT /v1/me/reminder body, exactly {how, leadMin, who} in that order with how
// "off" | "card" | "alarm", leadMin the number 0, 1 or 5 and who "others" | "all"; else why it is refused.
std::expected<nlohmann::ordered_json, std::string> read_reminder(std::string_view body);

class FakeCalendar {
 public:
  // {token, upcoming?, calendars?, identities?, claims?}: each member given replaces what the token had, and
  // null brings back its default. `upcoming` is an object kept as given; `calendars` a list of objects, each
  // with its own text `id`; `identities` a list of objects; `claims` maps a code to {provider, account}, both
  // texts, each usable once. A malformed body, or a token that is not a text with something in it, changes
  // nothing.
  std::expected<void, std::string> set(const nlohmann::ordered_json& given);

  // GET /v1/calendar/upcoming's answer for the token: as set, or the empty answer with `answered` whose
  // `connected` counts the token's calendars.
  nlohmann::ordered_json upcoming(const std::string& token) const;
  // The lists GET /v1/calendars and GET /v1/identities answer inside their object.
  nlohmann::ordered_json calendars(const std::string& token) const;
  nlohmann::ordered_json identities(const std::string& token) const;

  // Spends the token's claim `code`: the calendar of the same provider and account is renewed (`read_state`
  // "ok", `scope_gap` false), or a new one is added under an id none of the token's calendars has. Answers
  // {calendar: {id, provider, account}}, or why the code is refused.
  std::expected<nlohmann::ordered_json, std::string> claim(const std::string& token, const std::string& code);
  // Removes the token's calendar `id`: {provider, revoked: true, events}, with `events` the number of the
  // token's configured upcoming events whose `accountId` is that id. None when the token has no such calendar.
  std::optional<nlohmann::ordered_json> remove(const std::string& token, const std::string& id);
  // Removes the token's identity whose `id` is `id`: {provider}, null when it names none. Refused with 404 when
  // the token holds no such identity, and with 409 when it is the token's last: nobody is left without a way in.
  std::expected<nlohmann::ordered_json, int> remove_identity(const std::string& token, const std::string& id);

  void clear() { tokens_.clear(); }

 private:
  struct Claim {
    std::string provider;
    std::string account;
    bool spent = false;
  };
  struct Held {
    std::optional<nlohmann::ordered_json> upcoming;  // none: the default answer
    nlohmann::ordered_json calendars = nlohmann::ordered_json::array();
    nlohmann::ordered_json identities = nlohmann::ordered_json::array();
    std::map<std::string, Claim> claims;
    std::uint64_t next_id = 1;  // of the calendars claims add: "c1", "c2" … skipping the ids already held
  };

  const Held* find(const std::string& token) const;

  std::map<std::string, Held> tokens_;
};

}  // namespace ulvo::upload::testing
