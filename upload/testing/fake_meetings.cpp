#include "upload/testing/fake_meetings.hpp"

#include <algorithm>
#include <map>
#include <span>

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The store's routes. A new route is a row here and a handler in FakeMeetings::serve.
struct RouteRow {
  std::string_view name;
  std::string_view method;
  bool of_id;               // /v1/recordings/{id}...; false: /v1/recordings itself
  std::string_view action;  // the segment after the id; empty: the id's own path
};
constexpr RouteRow route_rows[] = {
    {"recordings-create", "POST", false, ""},
    {"recording", "GET", true, ""},
    {"recording-patch", "PATCH", true, ""},
    {"recording-delete", "DELETE", true, ""},
    {"recording-mark", "POST", true, "recording"},
};

enum class Kind { Text, TextOrNull, List, ObjectOrNull, Flag, Count, NumberOrNull, Texts };
struct Member {
  const char* name;
  Kind kind;
};

// What a creation takes from its body; any other member stays in the body text alone.
constexpr Member created_members[] = {
    {"startedAt", Kind::TextOrNull},       {"notes", Kind::Text},         {"notesTimeline", Kind::List},
    {"invite", Kind::ObjectOrNull},        {"event", Kind::ObjectOrNull}, {"keepPrivate", Kind::Flag},
    {"autoTitle", Kind::TextOrNull},       {"surface", Kind::TextOrNull}, {"title", Kind::Text},
    {"startedAtSource", Kind::TextOrNull}, {"visibility", Kind::Text},
};
// What a PATCH may change: the title from the meeting screen, the rest from the Record screen and the upload
// queue. A client sending anything else has a mistake the service would refuse too.
constexpr Member patched_members[] = {
    {"notes", Kind::Text},         {"notesTimeline", Kind::List}, {"invite", Kind::ObjectOrNull},
    {"event", Kind::ObjectOrNull}, {"title", Kind::Text},         {"visibility", Kind::Text},
};
// The members the service sets itself, which a seed gives to stand for what the service did.
constexpr Member service_members[] = {
    {"status", Kind::Text}, {"audioBytes", Kind::Count}, {"retryable", Kind::Flag}, {"error", Kind::TextOrNull}};
// What the control knows of a meeting beyond what the service answers.
constexpr Member control_members[] = {
    {"owner", Kind::Text},           {"deleted", Kind::Flag}, {"audioSeconds", Kind::NumberOrNull},
    {"bodyText", Kind::TextOrNull}, {"patches", Kind::Texts},
};

bool fits(Kind kind, const OrderedJson& value) {
  switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::TextOrNull: return value.is_string() || value.is_null();
    case Kind::List: return value.is_array();
    case Kind::ObjectOrNull: return value.is_object() || value.is_null();
    case Kind::Flag: return value.is_boolean();
    case Kind::Count: return value.is_number_unsigned();
    case Kind::NumberOrNull: return value.is_number() || value.is_null();
    case Kind::Texts:
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
  }
  return false;
}

const char* phrase(Kind kind) {
  switch (kind) {
    case Kind::Text: return "a text";
    case Kind::TextOrNull: return "a text or null";
    case Kind::List: return "a list";
    case Kind::ObjectOrNull: return "an object or null";
    case Kind::Flag: return "true or false";
    case Kind::Count: return "a whole number of 0 or more";
    case Kind::NumberOrNull: return "a number or null";
    case Kind::Texts: return "a list of texts";
  }
  return "";
}

const Member* member_named(std::string_view name, std::initializer_list<std::span<const Member>> tables) {
  for (std::span<const Member> table : tables) {
    for (const Member& member : table) {
      if (name == member.name) return &member;
    }
  }
  return nullptr;
}

// The first member of `given`, in its order, that one of the tables names with another type.
std::optional<std::string> misfit(const OrderedJson& given, std::initializer_list<std::span<const Member>> tables) {
  for (const auto& [key, value] : given.items()) {
    const Member* member = member_named(key, tables);
    if (member && !fits(member->kind, value)) return key + " must be " + phrase(member->kind);
  }
  return std::nullopt;
}

MeetingAnswer refusal(int status, const std::string& why) { return {status, OrderedJson{{"error", why}}.dump()}; }
const MeetingAnswer not_found{404, R"({"error":"not found"})"};
const MeetingAnswer gone{410, R"({"error":"gone"})"};
constexpr const char* json_type_needed = "the body must be sent as application/json";

std::optional<OrderedJson> parse_json(const std::string& body) {
  try {
    return OrderedJson::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A new meeting as the service starts it; title and visibility join only once they are set.
OrderedJson fresh_record(const std::string& id) {
  return OrderedJson{{"id", id},
                     {"status", "created"},
                     {"audioBytes", 0},
                     {"retryable", false},
                     {"error", nullptr},
                     {"startedAt", nullptr},
                     {"notes", ""},
                     {"notesTimeline", OrderedJson::array()},
                     {"invite", nullptr},
                     {"event", nullptr},
                     {"keepPrivate", false},
                     {"autoTitle", nullptr},
                     {"startedAtSource", nullptr},
                     {"surface", nullptr}};
}

// The one rule of who sees a meeting, kept here so that a wider one (an organisation's) changes one place.
bool visible_to(const std::string& owner, const std::string& caller) { return owner == caller; }

}  // namespace

std::optional<RouteOutcome> route_meeting_request(std::string_view method, std::string_view target,
                                                  RouteMatch& out) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  constexpr std::string_view collection = "/v1/recordings";
  bool of_id = false;
  std::string_view segment, action;
  if (path != collection) {
    if (!path.starts_with(collection) || path[collection.size()] != '/') return std::nullopt;
    std::string_view rest = path.substr(collection.size() + 1);
    std::size_t slash = rest.find('/');
    segment = rest.substr(0, slash);
    action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (segment.empty() || (slash != std::string_view::npos && action.empty())) return std::nullopt;
    of_id = true;
  }
  const RouteRow* same_path = nullptr;
  const RouteRow* chosen = nullptr;
  for (const RouteRow& row : route_rows) {
    if (row.of_id != of_id || row.action != action) continue;
    if (!same_path) same_path = &row;
    if (row.method == method) chosen = &row;
  }
  // The audio routes and any path the store has no route for are route_request's to answer.
  if (!same_path) return std::nullopt;
  RouteMatch match;
  if (of_id && !percent_decode(segment, match.id)) return std::nullopt;
  if (q != std::string_view::npos) {
    match.has_query = true;
    match.raw_query = std::string(target.substr(q + 1));
  }
  match.name = std::string((chosen ? chosen : same_path)->name);
  out = std::move(match);
  return chosen ? RouteOutcome::Found : RouteOutcome::WrongMethod;
}

std::string meeting_owner_of(const nlohmann::ordered_json& user) {
  if (!user.is_object()) return {};
  auto id = user.find("id");
  return id != user.end() && id->is_string() ? id->get<std::string>() : std::string();
}

bool is_meeting_route(std::string_view route) {
  return std::any_of(std::begin(route_rows), std::end(route_rows),
                     [&](const RouteRow& row) { return row.name == route; });
}

FakeMeetings::Meeting* FakeMeetings::find(std::string_view id) {
  auto it = std::find_if(meetings_.begin(), meetings_.end(),
                         [&](const Meeting& m) { return m.record.at("id").get_ref<const std::string&>() == id; });
  return it == meetings_.end() ? nullptr : &*it;
}

const FakeMeetings::Meeting* FakeMeetings::find(std::string_view id) const {
  return const_cast<FakeMeetings*>(this)->find(id);
}

FakeMeetings::Meeting& FakeMeetings::hold(Meeting meeting) {
  if (Meeting* held = find(meeting.record.at("id").get_ref<const std::string&>())) return *held = std::move(meeting);
  return meetings_.emplace_back(std::move(meeting));
}

MeetingAnswer FakeMeetings::serve(const MeetingCall& call) {
  static const std::map<std::string_view, OfId> of_id{
      {"recording", &FakeMeetings::read},
      {"recording-patch", &FakeMeetings::patch},
      {"recording-delete", &FakeMeetings::remove},
      {"recording-mark", &FakeMeetings::mark},
  };
  if (call.route == "recordings-create") return create(call);
  auto handler = of_id.find(call.route);
  if (handler == of_id.end()) return refusal(404, "no such resource");
  Meeting* meeting = find(call.id);
  // Another user's meeting is answered as none at all: its id tells a caller nothing.
  if (!meeting || !visible_to(meeting->owner, call.caller)) return not_found;
  if (meeting->deleted) return gone;
  return (this->*handler->second)(call, *meeting);
}

std::optional<MeetingAnswer> FakeMeetings::admit_audio(const std::string& id, const std::string& caller,
                                                        MeetingsMode mode) const {
  bool strict = mode == MeetingsMode::Strict;
  const Meeting* meeting = find(id);
  if (!meeting) {
    if (strict) return refusal(404, "no such recording");
    return std::nullopt;
  }
  // The open mode keeps the audio routes as they were for any caller; only a deletion is the service's word.
  if (strict && !visible_to(meeting->owner, caller)) return not_found;
  if (meeting->deleted) return gone;
  return std::nullopt;
}

void FakeMeetings::audio_stored(const std::string& id, const std::string& caller, std::uint64_t bytes) {
  Meeting* meeting = find(id);
  if (!meeting) meeting = &hold({fresh_record(id), caller});
  if (!visible_to(meeting->owner, caller) || meeting->deleted) return;
  meeting->record["audioBytes"] = bytes;
  meeting->record["status"] = "transcribing";
}

MeetingAnswer FakeMeetings::create(const MeetingCall& call) {
  if (!call.json_body) return refusal(400, json_type_needed);
  std::optional<OrderedJson> given = parse_json(call.body);
  if (!given || !given->is_object()) return refusal(400, "a recording is created from a JSON object");
  if (!given->contains("id") || !(*given)["id"].is_string() || (*given)["id"].get<std::string>().empty()) {
    return refusal(400, "a recording needs a text id");
  }
  if (auto why = misfit(*given, {created_members})) return refusal(400, *why);
  std::string id = (*given)["id"].get<std::string>();
  if (const Meeting* held = find(id)) return held->deleted ? gone : MeetingAnswer{409, R"({"error":"exists"})"};
  Meeting meeting{fresh_record(id), call.caller};
  meeting.body_text = call.body;
  for (const auto& [key, value] : given->items()) {
    if (member_named(key, {created_members})) meeting.record[key] = value;
  }
  return {201, hold(std::move(meeting)).record.dump()};
}

MeetingAnswer FakeMeetings::read(const MeetingCall&, Meeting& meeting) { return {200, meeting.record.dump()}; }

MeetingAnswer FakeMeetings::patch(const MeetingCall& call, Meeting& meeting) {
  if (!call.json_body) return refusal(400, json_type_needed);
  std::optional<OrderedJson> given = parse_json(call.body);
  if (!given || !given->is_object()) return refusal(400, "a patch is a JSON object");
  for (const auto& [key, value] : given->items()) {
    if (!member_named(key, {patched_members})) return refusal(400, "a patch cannot set " + key);
  }
  if (auto why = misfit(*given, {patched_members})) return refusal(400, *why);
  for (const auto& [key, value] : given->items()) meeting.record[key] = value;
  meeting.patches.push_back(call.body);
  return {200, meeting.record.dump()};
}

MeetingAnswer FakeMeetings::remove(const MeetingCall&, Meeting& meeting) {
  meeting.deleted = true;
  return {204};
}

MeetingAnswer FakeMeetings::mark(const MeetingCall&, Meeting& meeting) {
  meeting.record["status"] = "recording";
  return {204};
}

void FakeMeetings::apply(Meeting& meeting, const OrderedJson& given) {
  for (const auto& [key, value] : given.items()) {
    if (key == "owner") {
      meeting.owner = value.get<std::string>();
    } else if (key == "deleted") {
      meeting.deleted = value.get<bool>();
    } else if (key == "audioSeconds") {
      meeting.audio_seconds = value;
    } else if (key == "bodyText") {
      meeting.body_text = value;
    } else if (key == "patches") {
      meeting.patches = value.get<std::vector<std::string>>();
    } else {
      meeting.record[key] = value;
    }
  }
}

OrderedJson FakeMeetings::control_form(const Meeting& meeting) {
  OrderedJson form = meeting.record;
  form["owner"] = meeting.owner;
  form["deleted"] = meeting.deleted;
  form["audioSeconds"] = meeting.audio_seconds;
  form["bodyText"] = meeting.body_text;
  form["patches"] = meeting.patches;
  return form;
}

MeetingAnswer FakeMeetings::seed(const std::string& body, const std::string& default_owner) {
  std::optional<OrderedJson> given = parse_json(body);
  if (!given || !given->is_array()) return refusal(400, "the meetings are a list");
  // All checked before any is held: a malformed list seeds nothing.
  for (const OrderedJson& item : *given) {
    if (!item.is_object()) return refusal(400, "a meeting is an object");
    if (!item.contains("id") || !item["id"].is_string() || item["id"].get<std::string>().empty()) {
      return refusal(400, "a meeting needs a text id");
    }
    if (auto why = misfit(item, {created_members, service_members, control_members})) return refusal(400, *why);
  }
  for (const OrderedJson& item : *given) {
    Meeting meeting{fresh_record(item["id"].get<std::string>()), default_owner};
    apply(meeting, item);
    hold(std::move(meeting));
  }
  return {200, "{}"};
}

MeetingAnswer FakeMeetings::control_patch(Meeting& meeting, const std::string& body) {
  std::optional<OrderedJson> given = parse_json(body);
  if (!given || !given->is_object()) return refusal(400, "a patch is a JSON object");
  // Any member the service holds may be set, as a test needs it; only the control's own fields are typed.
  if (auto why = misfit(*given, {control_members})) return refusal(400, *why);
  if (given->contains("id") && (*given)["id"] != meeting.record["id"]) return refusal(400, "the id cannot change");
  apply(meeting, *given);
  return {200, control_form(meeting).dump()};
}

MeetingAnswer FakeMeetings::control(std::string_view method, std::string_view rest, const std::string& body,
                                    const std::string& default_owner) {
  if (rest.empty()) {
    if (method == "POST") return seed(body, default_owner);
    if (method != "GET") return refusal(405, "method not allowed");
    OrderedJson listed = OrderedJson::array();
    for (const Meeting& meeting : meetings_) listed.push_back(control_form(meeting));
    return {200, listed.dump()};
  }
  std::string id;
  if (!rest.starts_with('/') || !percent_decode(rest.substr(1), id) || id.empty()) {
    return refusal(404, "no such control endpoint");
  }
  Meeting* meeting = find(id);
  if (method != "GET" && method != "PATCH") return refusal(405, "method not allowed");
  if (!meeting) return not_found;
  if (method == "GET") return {200, control_form(*meeting).dump()};
  return control_patch(*meeting, body);
}

}  // namespace ulvo::upload::testing
