// The fake service's settings routes: the organisation and its members, who sees a new meeting, the privacy
// switch, deleting the account, the signed-in devices, the ways to sign in, the public links, and problem
// reports; spoken over HTTP for FakeSettings, FakeCalendar and FakeMeetings.

#include "upload/testing/fake_settings.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <initializer_list>
#include <set>

#include "upload/testing/fake_service.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The settings routes. A new route is a row here and a branch in FakeSettings::serve or FakeService::settings_route.
struct SettingsRow {
  // What a match is reported as in RouteMatch::name; serve and settings_route branch on this text,
  // so a name changed here has to change there too.
  std::string_view name;
  std::string_view method;
  std::string_view path;  // of a row with an id: what comes before its segment
  bool of_id;
};
// Paths may repeat with another method, as /v1/sessions does for GET and DELETE. A row with an id
// keeps its trailing slash, which is what separates /v1/sessions/ plus an id from the bare list
// path.
constexpr SettingsRow settings_rows[] = {
    {"org", "GET", "/v1/orgs/me", false},
    {"org-member-delete", "DELETE", "/v1/orgs/members/", true},
    {"me-sharing", "PUT", "/v1/me/sharing", false},
    {"me-privacy", "PUT", "/v1/me/privacy", false},
    {"me-delete", "DELETE", "/v1/me", false},
    {"sessions", "GET", "/v1/sessions", false},
    {"sessions-delete", "DELETE", "/v1/sessions", false},
    {"session-delete", "DELETE", "/v1/sessions/", true},
    {"identity-delete", "DELETE", "/v1/identities/", true},
    {"links", "GET", "/v1/links", false},
    {"feedback", "POST", "/v1/feedback", false},
};
// The record's own path, whose GET is route_request's "me": the settings take its DELETE alone.
constexpr std::string_view record_path = "/v1/me";

// Once this many reports are held, take_feedback drops the oldest for each new one.
constexpr std::size_t max_feedback = 1000;
const std::string json_type_needed = "the body must be sent as application/json";

SettingsAnswer refuse(int status, std::string why) { return std::unexpected(SettingsRefusal{status, std::move(why)}); }

// Exactly these keys, in any order.
bool has_keys(const OrderedJson& object, std::initializer_list<std::string_view> keys) {
  // Equal size plus the presence of each wanted key rules out extras, as an object's keys are
  // unique: {"default": "own", "x": 1} has size 2 against 1 and fails. Text that did not parse
  // fails here too, as it is no object.
  if (!object.is_object() || object.size() != keys.size()) return false;
  return std::all_of(keys.begin(), keys.end(), [&](std::string_view key) { return object.contains(key); });
}

// The member `key` when it is a text, else "": a seeded record may hold anything.
std::string text_of(const OrderedJson& object, const char* key) {
  // Checked first because a caller may hand over a list item or a team that is not an object; it
  // then reads as having no such text.
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A list of objects, each with its own non-empty text `key`, or why it is not.
std::expected<void, std::string> check_listed(const OrderedJson& list, const char* key, const std::string& shape) {
  // An empty list passes. A missing key, a value that is not text and an empty text all come back
  // from text_of as "", so one test below refuses all three with the shape message.
  if (!list.is_array()) return std::unexpected(shape);
  std::set<std::string> seen;
  for (const OrderedJson& item : list) {
    std::string id = text_of(item, key);
    if (id.empty()) return std::unexpected(shape);
    // The ids must differ because removal looks a member or session up by id and erases the first
    // match.
    if (!seen.insert(id).second) return std::unexpected("the " + std::string(key) + " " + id + " is listed twice");
  }
  return {};
}

// Exactly {note, screen, recordingId, build, surface, crumbs}: texts, and the meeting's id or null.
std::optional<OrderedJson> read_report(std::string_view text) {
  // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and has_keys
  // then refuses it.
  OrderedJson parsed = OrderedJson::parse(text, nullptr, false);
  if (!has_keys(parsed, {"note", "screen", "recordingId", "build", "surface", "crumbs"})) return std::nullopt;
  for (const char* key : {"note", "screen", "build", "surface", "crumbs"}) {
    if (!parsed[key].is_string()) return std::nullopt;
  }
  // The key must be present even when the report concerns no meeting: null is accepted, leaving it
  // out is not.
  if (!parsed["recordingId"].is_string() && !parsed["recordingId"].is_null()) return std::nullopt;
  return parsed;
}

std::string base64(std::string_view bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes. Four bytes make two groups, so the buffer is 9 long, 8 characters are
  // reported as written, and the resize below cuts the NUL off.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(written));
  return out;
}

// A JPEG starts with its start-of-image marker and the first segment's: a picture encoded as something else and
// labelled image/jpeg is caught here rather than in whoever reads the report.
bool looks_like_jpeg(std::string_view bytes) {
  // The length is tested before any byte is read. The casts matter where char is signed: 0xFF
  // would otherwise compare as -1 and never match.
  return bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

}  // namespace

// Tells three cases apart: nullopt when the path is not a settings path, WrongMethod when the path
// is known but the method is not, and Found. `out` is written in the last two and left untouched
// on nullopt.
std::optional<RouteOutcome> route_settings_request(std::string_view method, std::string_view target,
                                                   RouteMatch& out) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  // Without this, GET /v1/me would meet the me-delete row below and come back as WrongMethod
  // instead of being left to the other router.
  if (path == record_path && method != "DELETE") return std::nullopt;
  const SettingsRow* same_path = nullptr;
  const SettingsRow* chosen = nullptr;
  for (const SettingsRow& row : settings_rows) {
    // An id is exactly one non-empty segment: /v1/sessions/s-own matches, while /v1/sessions/ and
    // /v1/sessions/a/b do not. The slash is looked for before the id is decoded.
    bool at = row.of_id ? path.starts_with(row.path) && path.size() > row.path.size() &&
                              path.find('/', row.path.size()) == std::string_view::npos
                        : path == row.path;
    if (!at) continue;
    // The scan goes on after a path match, since a later row may have the right method. DELETE
    // /v1/sessions first meets the GET row, kept here, and then its own row, which becomes
    // `chosen`. PUT /v1/sessions finds no second row and is reported as WrongMethod under the name
    // "sessions".
    if (!same_path) same_path = &row;
    if (row.method == method) chosen = &row;
  }
  if (!same_path) return std::nullopt;
  const SettingsRow& row = chosen ? *chosen : *same_path;
  RouteMatch match;
  // An id that cannot be decoded makes the whole target no settings path, whatever its method.
  if (row.of_id && !percent_decode(path.substr(row.path.size()), match.id)) return std::nullopt;
  // A bare trailing "?" still counts as a query, with empty text.
  if (q != std::string_view::npos) {
    match.has_query = true;
    match.raw_query = std::string(target.substr(q + 1));
  }
  match.name = std::string(row.name);
  out = std::move(match);
  return chosen ? RouteOutcome::Found : RouteOutcome::WrongMethod;
}

bool is_settings_route(std::string_view route) {
  return std::any_of(std::begin(settings_rows), std::end(settings_rows),
                     [&](const SettingsRow& row) { return row.name == route; });
}

OrderedJson own_sessions() {
  return OrderedJson::array(
      {OrderedJson{{"id", "s-own"}, {"name", "Ulvo desktop"}, {"current", true}, {"last_seen_at", nullptr}}});
}

// A missing member and a null one mean the same, and leave the optional empty. An empty sessions
// list is different: it is kept, so that token starts with no sessions at all instead of the
// default one.
std::expected<SettingsSeed, std::string> FakeSettings::read_seed(const OrderedJson& account) {
  SettingsSeed seed;
  if (auto org = account.find("org"); org != account.end() && !org->is_null()) {
    constexpr const char* shape = "an account's org is {members: [{userId, name, email, role}]}, each userId a text";
    if (!org->is_object() || !org->contains("members")) return std::unexpected(shape);
    if (auto checked = check_listed((*org)["members"], "userId", shape); !checked) {
      return std::unexpected(checked.error());
    }
    seed.org = *org;
  }
  if (auto sessions = account.find("sessions"); sessions != account.end() && !sessions->is_null()) {
    constexpr const char* shape =
        "an account's sessions are [{id, name, current, last_seen_at}], each id a text and current a boolean";
    if (auto checked = check_listed(*sessions, "id", shape); !checked) return std::unexpected(checked.error());
    for (const OrderedJson& session : *sessions) {
      // A session without `current` is accepted, and is treated as another device when sessions
      // are signed out.
      if (session.contains("current") && !session["current"].is_boolean()) return std::unexpected(shape);
    }
    seed.sessions = *sessions;
  }
  return seed;
}

void FakeSettings::seed(const std::string& token, SettingsSeed seed) {
  Held next;
  next.org = std::move(seed.org);
  // Held starts with own_sessions(), so that default stays unless the seed brings a list of its
  // own.
  if (seed.sessions) next.sessions = std::move(*seed.sessions);
  tokens_[token] = std::move(next);
}

bool FakeSettings::ended(const std::string& token) const {
  // Looked up with find, as operator[] would add an entry for a token merely asked about.
  auto it = tokens_.find(token);
  return it != tokens_.end() && it->second.ended;
}

// Answers from the token's Held and, for sharing and privacy, edits `me` in place. Refusals come
// before any change to either. It does not test `ended` itself; the caller must have turned such a
// token away already.
SettingsAnswer FakeSettings::serve(const SettingsCall& call, OrderedJson& me) {
  Held& mine = held(call.token);
  const std::string& name = call.route;
  if (name == "org") {
    if (!mine.org) return refuse(404, "the account belongs to no organisation");
    return OrderedJson{{"org", *mine.org}};
  }
  if (name == "org-member-delete") return remove_member(call, mine, me);
  if (name == "me-sharing" || name == "me-privacy") {
    if (!call.json_body) return refuse(400, json_type_needed);
    OrderedJson given = OrderedJson::parse(call.body, nullptr, false);
    if (name == "me-sharing") {
      // has_keys has to come first: operator[] throws on a value that is neither an object nor
      // null, and would add a missing key to an object. A wrong shape leaves `value` empty, which
      // the next test refuses together with unknown words.
      bool shaped = has_keys(given, {"default"}) && given["default"].is_string();
      std::string value = shaped ? given["default"].get<std::string>() : std::string();
      if (value != "own" && value != "org" && value != "private") {
        return refuse(400, R"(who sees a new meeting is exactly {default}: "own", "org" or "private")");
      }
      // The value is checked before the team, so a malformed body gets 400 even from an account
      // without an organisation, and a good one gets 409.
      auto team = me.find("team");
      if (team == me.end() || !team->is_object()) return refuse(409, "the account belongs to no organisation");
      (*team)["shareDefault"] = value;
      return OrderedJson{{"shareDefault", value}};
    }
    if (!has_keys(given, {"improve"}) || !given["improve"].is_boolean()) {
      return refuse(400, "the privacy switch is exactly {improve}, a boolean");
    }
    // operator[] adds a null `privacy` when the record has none, and the next line turns anything
    // but an object into an empty one. Other members of an existing object are kept and returned
    // in the answer.
    OrderedJson& privacy = me["privacy"];
    if (!privacy.is_object()) privacy = OrderedJson::object();
    privacy["improve"] = given["improve"];
    return OrderedJson{{"privacy", privacy}};
  }
  if (name == "me-delete") {
    // Deletion just marks the token. Its organisation, sessions and record stay as they are, and
    // seeding the token again clears the mark.
    mine.ended = true;
    return OrderedJson::object();
  }
  if (name == "sessions") return OrderedJson{{"sessions", mine.sessions}};
  if (name == "session-delete") return remove_session(call, mine);
  if (name == "sessions-delete") {
    // Compared as JSON, so a missing `current` counts as false. With sessions marked true, false
    // and unmarked, two are revoked and one is kept. The token does not end here, even when no
    // session is marked current.
    auto others = [](const OrderedJson& session) { return session.value("current", OrderedJson(false)) != true; };
    // Counted before mine.sessions is replaced below, as the answer reports how many went.
    std::size_t revoked = static_cast<std::size_t>(std::count_if(mine.sessions.begin(), mine.sessions.end(), others));
    OrderedJson kept = OrderedJson::array();
    for (const OrderedJson& session : mine.sessions) {
      if (!others(session)) kept.push_back(session);
    }
    mine.sessions = std::move(kept);
    return OrderedJson{{"revoked", revoked}};
  }
  // Reached by links, identity-delete and feedback if they are ever passed in: settings_route
  // answers those itself.
  return refuse(404, "no such resource");
}

// The id "me" means leaving the organisation; any other id is looked up among the members. Leaving
// also clears the record's team, while removing someone else lowers its member count.
SettingsAnswer FakeSettings::remove_member(const SettingsCall& call, Held& held, OrderedJson& me) {
  if (!held.org) return refuse(404, "the account belongs to no organisation");
  OrderedJson& members = (*held.org)["members"];
  auto team = me.find("team");
  if (call.id == "me") {
    // The organisation would be left without anyone to run it: another owner must be there first.
    bool owner = team != me.end() && text_of(*team, "role") == "owner";
    // The caller's own role is read from the record's team, the others' from the member list. An
    // owner u1 beside a plain member u2 gets 409; once u2 is an owner as well, u1 may leave.
    bool other_owner = std::any_of(members.begin(), members.end(), [&](const OrderedJson& member) {
      return text_of(member, "userId") != call.user_id && text_of(member, "role") == "owner";
    });
    if (owner && !other_owner) return refuse(409, "only owner");
    // This destroys the list `members` refers to, so it must not be used afterwards. From here the
    // org route answers 404 and, with the team null, me-sharing answers 409.
    held.org.reset();
    me["team"] = nullptr;
    return OrderedJson::object();
  }
  auto member = std::find_if(members.begin(), members.end(),
                             [&](const OrderedJson& m) { return text_of(m, "userId") == call.id; });
  if (member == members.end()) return refuse(404, "no such member");
  members.erase(member);
  // The team's `members` is a count kept apart from the list, so it has to be lowered by hand. It
  // is touched only when it is a positive integer, and so cannot drop below zero: 3 becomes 2, 0
  // stays 0.
  if (team != me.end() && team->is_object()) {
    auto count = team->find("members");
    if (count != team->end() && count->is_number_integer() && count->get<std::int64_t>() > 0) {
      *count = count->get<std::int64_t>() - 1;
    }
  }
  return OrderedJson::object();
}

SettingsAnswer FakeSettings::remove_session(const SettingsCall& call, Held& held) {
  auto session = std::find_if(held.sessions.begin(), held.sessions.end(),
                              [&](const OrderedJson& s) { return text_of(s, "id") == call.id; });
  if (session == held.sessions.end()) return refuse(404, "no such session");
  // Signing this device out is the token's end.
  if (session->value("current", OrderedJson(false)) == true) held.ended = true;
  // Erased last, because erasing invalidates the iterator whose `current` was just read.
  held.sessions.erase(session);
  return OrderedJson::object();
}

// The entry is built completely in `kept` and stored at the end, so a refusal on the way leaves
// the held reports unchanged.
SettingsAnswer FakeSettings::take_feedback(const FeedbackBody& given) {
  OrderedJson kept;
  if (!given.parts) {
    // The header is compared whole: "application/json; charset=utf-8" is refused.
    if (given.content_type != "application/json") {
      return refuse(400, "a problem report is sent as application/json, or as multipart/form-data with a picture");
    }
    std::optional<OrderedJson> report = read_report(given.body);
    if (!report) return refuse(400, "the report is exactly {note, screen, recordingId, build, surface, crumbs}");
    kept = OrderedJson{{"report", std::move(*report)}};
  } else {
    const FormPart* report_part = nullptr;
    const FormPart* shot = nullptr;
    for (const FormPart& part : *given.parts) {
      // `slot` points at the pointer for this part's name, or is null for an unknown name. A slot
      // already filled means the part came twice. The parts may arrive in either order.
      const FormPart** slot = part.name == "report" ? &report_part : part.name == "shot" ? &shot : nullptr;
      if (!slot || *slot) {
        return refuse(400, "a problem report's parts are report and an optional shot, once each, and nothing else");
      }
      *slot = &part;
    }
    if (!report_part) return refuse(400, "a problem report's parts are report and an optional shot");
    // A file name or a type of its own marks the part as an uploaded file, which is refused even
    // when its bytes are a valid report.
    if (!report_part->filename.empty() || !report_part->content_type.empty()) {
      return refuse(400, "the report part is the report's JSON as text, not a file");
    }
    std::optional<OrderedJson> report = read_report(report_part->bytes);
    if (!report) return refuse(400, "the report is exactly {note, screen, recordingId, build, surface, crumbs}");
    kept = OrderedJson{{"report", std::move(*report)}};
    if (shot) {
      if (shot->content_type != "image/jpeg" || shot->filename != "shot.jpg" || !looks_like_jpeg(shot->bytes)) {
        return refuse(400, "the shot is a JPEG sent as image/jpeg with the file name shot.jpg");
      }
      // Raw picture bytes are not valid UTF-8, and dumping them as a JSON string would throw;
      // base64 keeps them plain text.
      kept["shot"] =
          OrderedJson{{"filename", shot->filename}, {"type", shot->content_type}, {"base64", base64(shot->bytes)}};
    }
  }
  // Dropped before the new report goes in, so the list never exceeds the limit: the 1001st report
  // pushes out the first.
  if (feedback_.size() >= max_feedback) feedback_.erase(feedback_.begin());
  feedback_.push_back(std::move(kept));
  return OrderedJson::object();
}

OrderedJson FakeSettings::feedback() const {
  // Starting from an explicit array makes an empty history read as [] and not null.
  OrderedJson list = OrderedJson::array();
  for (const OrderedJson& report : feedback_) list.push_back(report);
  return list;
}

// Turns one routed request into a reply. Links, identities and feedback go to their own stores;
// the remaining routes go to FakeSettings::serve with the account's record. State is read and
// changed under mutex_, which FakeSettings relies on, having no lock itself.
FakeService::Reply FakeService::settings_route(const RouteMatch& route, const httplib::Request& req,
                                               const std::string& body,
                                               const std::optional<std::vector<FormPart>>& parts) {
  // The route has let only a known bearer through, so the token is there.
  std::string token = bearer_token(req).value_or(std::string());
  auto answered = [](const SettingsAnswer& answer) -> Reply {
    // A refusal becomes its status with {"error": text}; any other answer is sent as 200 with the
    // JSON as it stands.
    if (!answer) return {answer.error().status, OrderedJson{{"error", answer.error().error}}.dump()};
    return {200, answer->dump()};
  };
  // Tested before any state is touched, so a deletion refused for its body has removed nothing.
  if (req.method == "DELETE" && (!body.empty() || parts)) {
    return answered(refuse(400, "a deletion is sent without a body"));
  }
  if (route.name == "links") {
    Viewer viewer = viewer_of(req);
    std::lock_guard lock(mutex_);
    return {200, OrderedJson{{"links", meetings_.links(viewer)}}.dump()};
  }
  std::lock_guard lock(mutex_);
  if (route.name == "identity-delete") {
    std::expected<OrderedJson, int> removed = calendar_.remove_identity(token, route.id);
    // The error is the HTTP status itself; 409 gets its own text and any other status reads as an
    // unknown identity.
    if (!removed) return answered(refuse(removed.error(), removed.error() == 409 ? "last way in" : "no such identity"));
    return {200, removed->dump()};
  }
  if (route.name == "feedback") {
    std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : std::string();
    return answered(settings_.take_feedback({type, body, parts}));
  }
  // The record the routes change; the fake's own token gets one here, as the reminder route gives it.
  auto account = accounts_.find(token);
  // serve needs a record it can change in place, and the entry made here stays in accounts_, so a
  // later call with this token sees the change.
  if (account == accounts_.end()) account = accounts_.emplace(token, FakeAccount{options_.user}).first;
  SettingsCall call{route.name, route.id, token, meeting_owner_of(account->second.user), body, is_json_body(req)};
  return answered(settings_.serve(call, account->second.me));
}

}  // namespace ulvo::upload::testing
