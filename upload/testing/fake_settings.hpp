#pragma once
// The fake service's account settings, per token: the organisation GET /v1/orgs/me reads and whose members the
// owner removes, the signed-in devices (sessions) the user signs out, and whether the token has ended (by a
// deleted account or a deleted current session). With them the problem reports POST /v1/feedback accepted.
// Plain state with no lock of its own: the FakeService holds its mutex around every call and speaks HTTP for
// it. The account record the routes change (`me`: team, privacy) stays the FakeService's.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_query.hpp"

namespace ulvo::upload::testing {

// The settings paths: GET /v1/orgs/me, DELETE /v1/orgs/members/{id}, PUT /v1/me/sharing, PUT /v1/me/privacy,
// DELETE /v1/me, GET and DELETE /v1/sessions, DELETE /v1/sessions/{id}, DELETE /v1/identities/{id}, GET
// /v1/links and POST /v1/feedback. /v1/me with another method than DELETE is left to the route of GET /v1/me.
// Fills `out` as route_request does.
std::optional<RouteOutcome> route_settings_request(std::string_view method, std::string_view target, RouteMatch& out);
bool is_settings_route(std::string_view route);

// A part of a multipart/form-data body, as cpp-httplib's reader gives it.
struct FormPart {
  std::string name;
  std::string filename{};
  std::string content_type{};
  std::string bytes{};
};

// What a seeded account brings besides its user and record: `org` ({members: [{userId, …}]}, none: GET
// /v1/orgs/me answers 404) and `sessions` (none: the one current session every token has of its own).
struct SettingsSeed {
  std::optional<nlohmann::ordered_json> org{};
  std::optional<nlohmann::ordered_json> sessions{};
};

// The session a token has when none was seeded, so that signing out works for every account: one current device.
nlohmann::ordered_json own_sessions();

// A call the settings refuse: the status and the text of its {"error"}.
struct SettingsRefusal {
  int status = 400;
  std::string error{};
};
using SettingsAnswer = std::expected<nlohmann::ordered_json, SettingsRefusal>;

// One call on a settings route, made once its bearer was accepted.
struct SettingsCall {
  std::string route;  // a name route_settings_request gave
  std::string id;     // decoded; empty on the routes without one
  std::string token;
  std::string user_id;  // the bearer's user's id; "" when it has none
  std::string body;
  bool json_body = false;  // labelled exactly application/json
};

// What a POST /v1/feedback carried: a plain body, or the parts of a multipart/form-data one.
struct FeedbackBody {
  std::string content_type;
  std::string body{};
  std::optional<std::vector<FormPart>> parts{};
};

class FakeSettings {
 public:
  // The `org` and `sessions` members of a seeded account, checked: `org` an object (or null for none) whose
  // `members` is a list of objects, each with its own text `userId`; `sessions` a list of objects (or null for
  // the default), each with its own text `id` and, when it says, a boolean `current`. Other members are kept
  // as given.
  static std::expected<SettingsSeed, std::string> read_seed(const nlohmann::ordered_json& account);

  // Replaces what the token had; a token that had ended is live again.
  void seed(const std::string& token, SettingsSeed seed);
  // Whether the token's account was deleted or its current session signed out: it is then refused everywhere.
  bool ended(const std::string& token) const;

  // The routes org, org-member-delete, me-sharing, me-privacy, me-delete, sessions, session-delete and
  // sessions-delete for `call.token`, whose account record is `me` (changed in place, `team` and `privacy`).
  SettingsAnswer serve(const SettingsCall& call, nlohmann::ordered_json& me);

  // Takes a problem report: JSON of exactly {note, screen, recordingId, build, surface, crumbs}, or multipart
  // with a "report" part of that JSON as text and an optional "shot" (image/jpeg, shot.jpg). Answers {} and
  // keeps it, or why it is refused and keeps nothing.
  SettingsAnswer take_feedback(const FeedbackBody& given);
  // The accepted reports, in arrival order: [{report, shot?: {filename, type, base64}}].
  nlohmann::ordered_json feedback() const;

  void clear() {
    tokens_.clear();
    feedback_.clear();
  }

 private:
  struct Held {
    std::optional<nlohmann::ordered_json> org;
    nlohmann::ordered_json sessions = own_sessions();
    bool ended = false;
  };

  Held& held(const std::string& token) { return tokens_[token]; }
  SettingsAnswer remove_member(const SettingsCall& call, Held& held, nlohmann::ordered_json& me);
  SettingsAnswer remove_session(const SettingsCall& call, Held& held);

  std::map<std::string, Held> tokens_;  // a token that was never seeded nor changed has the defaults
  std::vector<nlohmann::ordered_json> feedback_;
};

}  // namespace ulvo::upload::testing
