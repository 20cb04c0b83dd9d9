/*
 * Matches the calendar routes, checks their request bodies and keeps the calendar state behind
 * them, one entry per token. A request is first matched to a route name, and calendar_route then
 * picks the FakeCalendar call or body check by that name. The state is filled by set; claim and
 * the two removals change it afterwards, and the reading calls answer defaults for a token that
 * has no entry. Calls that change state finish their refusals before the first change, so an error
 * leaves the entry as it was. JSON is kept ordered, because the reminder's member order is itself
 * checked.
 */
#include "upload/testing/fake_calendar.hpp"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <vector>

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The calendar routes at one path. A new route is a row here (or a branch beside the removal's) and a branch
// in FakeService::calendar_route.
constexpr FixedRoute calendar_rows[] = {
    {"calendar-upcoming", "GET", "/v1/calendar/upcoming"},
    {"calendar-scheduled", "POST", "/v1/calendar/scheduled"},
    {"me-reminder", "PUT", "/v1/me/reminder"},
    {"calendars", "GET", "/v1/calendars"},
    {"identities", "GET", "/v1/identities"},
    {"calendar-claim", "POST", "/v1/calendars/claim"},
};
// The removal carries an id in its path, so it cannot be a row above. This name is what
// calendar_route compares against, so the two must change together.
constexpr std::string_view removal_route = "calendar-delete";
constexpr std::string_view one_calendar = "/v1/calendars/";

// The members set accepts. A new one needs its name here as well as its handling in set, or it is
// refused as unknown.
constexpr std::array<std::string_view, 5> control_members = {"token", "upcoming", "calendars", "identities",
                                                             "claims"};

// A body that is not JSON gives a discarded value instead of an exception. That value is no
// object, so the key checks below refuse it like any other wrong shape.
OrderedJson parse_ordered(std::string_view body) { return OrderedJson::parse(body, nullptr, false); }

// Exactly these keys, in this order.
bool has_keys_in_order(const OrderedJson& object, std::initializer_list<std::string_view> keys) {
  // Equal sizes are needed before the walk: the loop steps the key pointer once per member and
  // would otherwise run past the list.
  if (!object.is_object() || object.size() != keys.size()) return false;
  const std::string_view* key = keys.begin();
  for (const auto& [name, value] : object.items()) {
    if (name != *key++) return false;
  }
  return true;
}

// Exactly these keys, in any order.
bool has_keys(const OrderedJson& object, std::initializer_list<std::string_view> keys) {
  // With equal sizes and every key present, no extra member can be there. This holds only while
  // the listed keys are distinct.
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

bool is_text_in(const OrderedJson& value, std::initializer_list<std::string_view> allowed) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  return std::find(allowed.begin(), allowed.end(), text) != allowed.end();
}

// YYYY-MM-DDTHH:MM:SS, an optional fraction of digits, then "Z": what Date.prototype.toISOString writes, and
// the fields in their ranges, so that an offset, a local time or a number is caught.
bool is_utc_time(std::string_view text) {
  // The shortest valid text, "2024-05-06T07:08:09Z", has 20 characters. The length test comes
  // first because the later tests read fixed positions without a check of their own.
  if (text.size() < 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || !text.ends_with('Z')) {
    return false;
  }
  // Reads width digits from position at and tests the number against both bounds, inclusive. For
  // month "13", field(5, 2, 1, 12) builds 1, then 13, and fails; a sign or space fails as a
  // non-digit.
  auto field = [&](std::size_t at, std::size_t width, int low, int high) {
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return value >= low && value <= high;
  };
  if (!field(0, 4, 0, 9999) || !field(5, 2, 1, 12) || !field(8, 2, 1, 31) || !field(11, 2, 0, 23) ||
      !field(14, 2, 0, 59) || !field(17, 2, 0, 59)) {
    return false;
  }
  // What lies between the seconds and the final Z. "2024-05-06T07:08:09.123Z" has 24 characters,
  // so this takes 4 from position 19: ".123". A lone "." is refused by the size test.
  std::string_view fraction = text.substr(19, text.size() - 20);
  if (fraction.empty()) return true;
  return fraction.size() >= 2 && fraction[0] == '.' &&
         std::all_of(fraction.begin() + 1, fraction.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool holds_id(const OrderedJson& calendars, const std::string& id) {
  return std::any_of(calendars.begin(), calendars.end(), [&](const OrderedJson& calendar) {
    auto it = calendar.find("id");
    return it != calendar.end() && *it == id;
  });
}

// The empty answer, in which only the count of connected calendars varies.
OrderedJson default_upcoming(std::size_t connected) {
  OrderedJson answer = OrderedJson::parse(
      R"({"events":[],"unread":[],"connected":0,"dropped":{"allDay":0,"declined":0},"recorded":[],"answered":[]})");
  answer["connected"] = connected;
  return answer;
}

// Ids must be non-empty and distinct, because remove and holds_id look calendars up by id alone
// and a second one of the same id would be out of reach.
std::expected<void, std::string> check_calendars(const OrderedJson& calendars) {
  constexpr const char* shape = "calendars is a list of objects, each with a text id, or null for none";
  if (!calendars.is_array()) return std::unexpected(shape);
  std::vector<std::string> seen;
  for (const OrderedJson& calendar : calendars) {
    // The iterator is dereferenced only after the object and end tests on the next line, so their
    // order matters.
    auto id = calendar.is_object() ? calendar.find("id") : calendar.end();
    if (!calendar.is_object() || id == calendar.end() || !id->is_string()) return std::unexpected(shape);
    const std::string& text = id->get_ref<const std::string&>();
    if (text.empty()) return std::unexpected(shape);
    if (std::find(seen.begin(), seen.end(), text) != seen.end()) {
      return std::unexpected("the calendar id " + text + " is listed twice");
    }
    seen.push_back(text);
  }
  return {};
}

// Both members are proved to be texts here, which lets set read them with get<std::string>()
// without a type error.
std::expected<void, std::string> check_claims(const OrderedJson& claims) {
  if (!claims.is_object()) return std::unexpected("claims maps each code to {provider, account}, or is null");
  for (const auto& [code, claim] : claims.items()) {
    if (!has_keys(claim, {"provider", "account"}) || !claim["provider"].is_string() || !claim["account"].is_string()) {
      return std::unexpected("the claim " + code + " is {provider, account}, both texts");
    }
  }
  return {};
}

}  // namespace

std::optional<RouteOutcome> route_calendar_request(std::string_view method, std::string_view target,
                                                   RouteMatch& out) {
  // Fixed rows go first, so that a POST to /v1/calendars/claim is taken as the claim route and not
  // as a calendar whose id is "claim".
  if (std::optional<RouteOutcome> fixed = route_fixed(calendar_rows, method, target, out)) return fixed;
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (!path.starts_with(one_calendar)) return std::nullopt;
  std::string_view segment = path.substr(one_calendar.size());
  // The connect call is the account routes' own, and nothing lies below one calendar.
  if (segment.empty() || segment == "connect" || segment.find('/') != std::string_view::npos) return std::nullopt;
  // Built aside and moved into out at the end, so a segment that cannot be decoded leaves out
  // untouched. DELETE /v1/calendars/c1?x=1 yields id "c1" and raw_query "x=1"; another method on
  // that path fills out too, but answers WrongMethod.
  RouteMatch match;
  if (!percent_decode(segment, match.id)) return std::nullopt;
  if (q != std::string_view::npos) {
    match.has_query = true;
    match.raw_query = std::string(target.substr(q + 1));
  }
  match.name = std::string(removal_route);
  out = std::move(match);
  return method == "DELETE" ? RouteOutcome::Found : RouteOutcome::WrongMethod;
}

bool is_calendar_route(std::string_view route) {
  return route == removal_route || names_fixed_route(calendar_rows, route);
}

// Returns none when the body is acceptable, so a value here means refusal. Both lists may be
// empty, and the order of keys does not matter, unlike in read_reminder.
std::optional<std::string> scheduled_refusal(std::string_view body) {
  OrderedJson parsed = parse_ordered(body);
  if (!has_keys(parsed, {"cards", "answered"}) || !parsed["cards"].is_array() || !parsed["answered"].is_array()) {
    return "the scheduled state is exactly {cards, answered}, both lists";
  }
  for (const OrderedJson& card : parsed["cards"]) {
    if (!has_keys(card, {"eventId", "at"}) || !card["eventId"].is_string() || !card["at"].is_string() ||
        !is_utc_time(card["at"].get_ref<const std::string&>())) {
      return "a card is exactly {eventId, at}: a text and an ISO time in UTC ending in Z";
    }
  }
  for (const OrderedJson& id : parsed["answered"]) {
    if (!id.is_string()) return "answered lists event ids, all texts";
  }
  return std::nullopt;
}

std::expected<OrderedJson, std::string> read_reminder(std::string_view body) {
  OrderedJson parsed = parse_ordered(body);
  if (!has_keys_in_order(parsed, {"how", "leadMin", "who"})) {
    return std::unexpected("the reminder is exactly {how, leadMin, who}, in that order");
  }
  if (!is_text_in(parsed["how"], {"off", "card", "alarm"})) return std::unexpected("how is off, card or alarm");
  const OrderedJson& lead = parsed["leadMin"];
  // The type test refuses 5.0 and "5", since only a number written as an integer counts. A
  // comparison alone would let 5.0 through, as it equals 5.
  if (!lead.is_number_integer() || (lead != 0 && lead != 1 && lead != 5)) {
    return std::unexpected("leadMin is the number 0, 1 or 5");
  }
  if (!is_text_in(parsed["who"], {"others", "all"})) return std::unexpected("who is others or all");
  return parsed;
}

// Works in two halves: everything is validated first, then the token's entry is created or
// updated. A body with just a token is valid and creates an entry with empty lists.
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
  // Every member is checked before any is taken, so that a refused body leaves the token as it was.
  auto given_member = [&](const char* name) -> const OrderedJson* {
    // A null pointer means the member was left out and keeps its old value, while a JSON null is a
    // member that was given and resets it.
    auto it = given.find(name);
    return it == given.end() ? nullptr : &*it;
  };
  const OrderedJson* upcoming = given_member("upcoming");
  const OrderedJson* calendars = given_member("calendars");
  const OrderedJson* identities = given_member("identities");
  const OrderedJson* claims = given_member("claims");
  if (upcoming && !upcoming->is_object() && !upcoming->is_null()) {
    return std::unexpected("upcoming is an object, or null for the empty answer");
  }
  if (calendars && !calendars->is_null()) {
    if (auto checked = check_calendars(*calendars); !checked) return checked;
  }
  if (identities && !identities->is_null()) {
    auto is_object = [](const OrderedJson& identity) { return identity.is_object(); };
    bool objects = identities->is_array() && std::all_of(identities->begin(), identities->end(), is_object);
    if (!objects) return std::unexpected("identities is a list of objects, or null for none");
  }
  if (claims && !claims->is_null()) {
    if (auto checked = check_claims(*claims); !checked) return checked;
  }

  // Creates the entry on first use, so it must stay below the last refusal. next_id is not touched
  // by a later set and keeps counting for the token.
  Held& held = tokens_[token->get_ref<const std::string&>()];
  if (upcoming) {
    held.upcoming.reset();
    if (!upcoming->is_null()) held.upcoming = *upcoming;
  }
  if (calendars) held.calendars = calendars->is_null() ? OrderedJson::array() : *calendars;
  if (identities) held.identities = identities->is_null() ? OrderedJson::array() : *identities;
  if (claims) {
    // The codes are replaced as a whole, not merged. Giving a spent code again makes a new Claim
    // with spent false, so it can be used once more.
    held.claims.clear();
    if (!claims->is_null()) {
      for (const auto& [code, claim] : claims->items()) {
        held.claims[code] = {claim["provider"].get<std::string>(), claim["account"].get<std::string>()};
      }
    }
  }
  return {};
}

const FakeCalendar::Held* FakeCalendar::find(const std::string& token) const {
  auto it = tokens_.find(token);
  return it == tokens_.end() ? nullptr : &it->second;
}

OrderedJson FakeCalendar::upcoming(const std::string& token) const {
  const Held* held = find(token);
  if (!held) return default_upcoming(0);
  // A configured answer goes out as it was given, so its own connected is not adjusted when
  // calendars are claimed or removed. Only the default follows the list: two calendars give
  // connected 2.
  return held->upcoming ? *held->upcoming : default_upcoming(held->calendars.size());
}

OrderedJson FakeCalendar::calendars(const std::string& token) const {
  const Held* held = find(token);
  return held ? held->calendars : OrderedJson::array();
}

OrderedJson FakeCalendar::identities(const std::string& token) const {
  const Held* held = find(token);
  return held ? held->identities : OrderedJson::array();
}

// An unknown token and an unknown code get the same text; only a code this token has already spent
// is told apart.
std::expected<OrderedJson, std::string> FakeCalendar::claim(const std::string& token, const std::string& code) {
  constexpr const char* unknown = "no such claim for this token";
  auto held = tokens_.find(token);
  if (held == tokens_.end()) return std::unexpected(unknown);
  auto it = held->second.claims.find(code);
  if (it == held->second.claims.end()) return std::unexpected(unknown);
  Claim& claim = it->second;
  if (claim.spent) return std::unexpected("the claim was used already");
  // Spent from here on, whether a calendar is renewed or added. Removing that calendar later does
  // not bring the code back.
  claim.spent = true;

  OrderedJson& calendars = held->second.calendars;
  // Provider and account together identify a calendar. value() stands in null for a missing
  // member, so a seeded calendar without them matches no claim instead of throwing.
  auto same = std::find_if(calendars.begin(), calendars.end(), [&](const OrderedJson& calendar) {
    return calendar.value("provider", OrderedJson()) == claim.provider &&
           calendar.value("account", OrderedJson()) == claim.account;
  });
  if (same != calendars.end()) {
    (*same)["read_state"] = "ok";
    (*same)["scope_gap"] = false;
  } else {
    std::string id;
    // Seeded calendars may already use such ids. With "c1" held and next_id at 1, the loop tries
    // "c1", then settles on "c2" and leaves next_id at 3. The counter does not go back on removal,
    // so a removed "c2" is not handed out by the next claim.
    do {
      id = "c" + std::to_string(held->second.next_id++);
    } while (holds_id(calendars, id));
    calendars.push_back(OrderedJson{{"id", id},
                                    {"provider", claim.provider},
                                    {"account", claim.account},
                                    {"read_state", "ok"},
                                    {"scope_gap", false}});
    // push_back may move the array's elements and invalidate same, so it is taken afresh for the
    // answer below.
    same = calendars.end() - 1;
  }
  // The id is read from the stored calendar, so a renewed one answers with the id it already had.
  return OrderedJson{{"calendar", {{"id", (*same)["id"]}, {"provider", claim.provider}, {"account", claim.account}}}};
}

// Only the calendar leaves the list. Configured upcoming events that name it are counted but stay
// in place, so upcoming still returns them.
std::optional<OrderedJson> FakeCalendar::remove(const std::string& token, const std::string& id) {
  auto held = tokens_.find(token);
  if (held == tokens_.end()) return std::nullopt;
  OrderedJson& calendars = held->second.calendars;
  auto it = std::find_if(calendars.begin(), calendars.end(),
                         [&](const OrderedJson& calendar) { return calendar.value("id", OrderedJson()) == id; });
  if (it == calendars.end()) return std::nullopt;
  // Stays 0 when no upcoming answer is configured or its events member is absent or not a list,
  // because set checks no more than that upcoming is an object.
  std::size_t events = 0;
  if (const auto& upcoming = held->second.upcoming) {
    auto list = upcoming->find("events");
    if (list != upcoming->end() && list->is_array()) {
      events = static_cast<std::size_t>(std::count_if(list->begin(), list->end(), [&](const OrderedJson& event) {
        return event.is_object() && event.value("accountId", OrderedJson()) == id;
      }));
    }
  }
  // Built before the erase, which invalidates the iterator the provider is read through.
  OrderedJson answer{{"provider", it->value("provider", OrderedJson())}, {"revoked", true}, {"events", events}};
  calendars.erase(it);
  return answer;
}

// The error is the HTTP status to answer with.
std::expected<OrderedJson, int> FakeCalendar::remove_identity(const std::string& token, const std::string& id) {
  auto held = tokens_.find(token);
  if (held == tokens_.end()) return std::unexpected(404);
  OrderedJson& identities = held->second.identities;
  auto it = std::find_if(identities.begin(), identities.end(), [&](const OrderedJson& identity) {
    auto given = identity.find("id");
    return given != identity.end() && *given == id;
  });
  if (it == identities.end()) return std::unexpected(404);
  // Comes after the lookup, so an unknown id gets 404 even when one identity is left; 409 is kept
  // for the last identity itself.
  if (identities.size() == 1) return std::unexpected(409);
  // The provider is copied out before the erase, and is null when the identity names none.
  OrderedJson answer{{"provider", it->value("provider", OrderedJson())}};
  identities.erase(it);
  return answer;
}

}  // namespace ulvo::upload::testing
