// The fake service's control endpoints under /_fake/ and their JSON forms.

#include <chrono>
#include <regex>

#include "upload/testing/fake_service.hpp"

namespace ulvo::upload::testing {

namespace {

using nlohmann::json;

constexpr std::uint64_t max_link_url_length = 4096;

// Gives the value of the first pair named key whose value percent-decodes; a pair that does not
// decode is passed over for the next one. A missing key and an empty value both come back as empty
// text, so a caller cannot tell them apart.
std::string query_value(const std::string& target, const std::string& key) {
  std::size_t q = target.find('?');
  if (q == std::string::npos) return {};
  for (const auto& [name, value] : split_query(std::string_view(target).substr(q + 1))) {
    std::string decoded;
    if (name == key && percent_decode(value, decoded)) return decoded;
  }
  return {};
}

// Builds the action a rule carries, choosing its type by kind and filling absent members with
// defaults. A member of the wrong type makes the JSON library throw; the catch around the whole
// choice turns that into a "bad action" text, so callers have one kind of error to handle.
std::expected<FaultAction, std::string> action_from_json(const json& given) {
  if (!given.is_object() || !given.contains("kind") || !given["kind"].is_string()) {
    return std::unexpected("an action needs a kind");
  }
  std::string kind = given["kind"];
  try {
    if (kind == "status") {
      FakeStatus status{given.value("code", 200), given.value("body", std::string()), {},
                        given.value("latch", std::string())};
      if (given.contains("headers")) {
        for (const auto& [name, value] : given["headers"].items()) status.headers.emplace_back(name, value);
      }
      return status;
    }
    if (kind == "delay") return FakeDelay{std::chrono::milliseconds(given.value("ms", 0))};
    if (kind == "hold") return FakeHold{given.value("latch", std::string())};
    if (kind == "breakBody") {
      return FakeBreakBody{given.value("status", 200), given.value("announced", std::size_t{0}),
                           given.value("sent", std::size_t{0})};
    }
    if (kind == "dropUpload") return FakeDropUpload{};
    if (kind == "noAnswer") return FakeNoAnswer{};
    if (kind == "after") {
      if (!given.contains("then")) return std::unexpected("an after action needs a then");
      // The inner action is read by the same rules, so a mistake inside then comes back with its
      // own message.
      auto then = action_from_json(given["then"]);
      if (!then) return std::unexpected(then.error());
      std::optional<AfterAction> staged;
      std::visit(
          [&](auto& action) {
            // The visited value can be any action type, but only one that AfterAction can be built
            // from is stored. For the other types this branch is not compiled, staged stays empty,
            // and the test below refuses the action.
            if constexpr (std::is_constructible_v<AfterAction, std::decay_t<decltype(action)>>) {
              staged = std::move(action);
            }
          },
          *then);
      if (!staged) return std::unexpected("an after action's then is status, breakBody, noAnswer, delay or hold");
      return FakeAfter{std::move(*staged)};
    }
    // A missing mode counts as reset; any other text than reset gives false.
    if (kind == "cut") return ProxyCut{given.value("afterBytes", std::size_t{0}), given.value("mode", "reset") == "reset"};
    if (kind == "stall") return ProxyStall{};
    if (kind == "throttle") {
      // As with the mode of a cut, a missing direction counts as up and any other text gives
      // false.
      return ProxyThrottle{given.value("bytesPerSec", std::size_t{0}), given.value("direction", "up") == "up"};
    }
    if (kind == "link") {
      return ProxyLink{std::chrono::milliseconds(given.value("upDelayMs", 0)),
                       std::chrono::milliseconds(given.value("downDelayMs", 0)),
                       given.value("upBytesPerSec", std::size_t{0}), given.value("downBytesPerSec", std::size_t{0})};
    }
    if (kind == "rawReply") return ProxyRawReply{given.value("bytes", std::string())};
  } catch (const json::exception& e) {
    return std::unexpected(std::string("bad action: ") + e.what());
  }
  // Reached when no kind matched. A new kind needs its test inside the try above, or a badly typed
  // member of it would leave this function as an exception.
  return std::unexpected("unknown action kind " + kind);
}

std::string iso_time(std::chrono::system_clock::time_point at) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  return std::to_string(ms);
}

}  // namespace

std::expected<void, std::string> FakeService::configure_json(const json& given) {
  if (!given.is_object()) return std::unexpected("the configuration is an object");
  // The changes go into a copy, and configure is called only after everything has been read, so
  // one bad member leaves the running configuration as it was. A member left out keeps its present
  // value.
  FakeConfig next = config();
  try {
    if (given.contains("max")) next.max_chunk = given["max"].get<std::uint64_t>();
    if (given.contains("singlePutLimit")) next.single_put_limit = given["singlePutLimit"].get<std::uint64_t>();
    if (given.contains("partSize")) next.part_size = given["partSize"].get<std::uint64_t>();
    if (given.contains("answer")) next.answer = given["answer"].get<std::string>();
    if (given.contains("piecesConflictBody")) next.pieces_conflict_body = given["piecesConflictBody"].get<std::string>();
    if (given.contains("totalParts")) {
      const json& parts = given["totalParts"];
      // A null is a setting of its own here, not the same as leaving totalParts out, which keeps
      // the earlier choice.
      if (parts.is_null()) {
        next.total_parts = FakeConfig::TotalParts::Null;
      } else if (parts == "absent") {
        next.total_parts = FakeConfig::TotalParts::Absent;
      } else if (parts == "computed") {
        next.total_parts = FakeConfig::TotalParts::Computed;
      } else {
        // What remains has to be a number: another text makes the conversion below throw and is
        // answered as a bad configuration.
        next.total_parts = FakeConfig::TotalParts::Number;
        next.total_parts_number = parts.get<std::uint32_t>();
      }
    }
  } catch (const json::exception& e) {
    return std::unexpected(std::string("bad configuration: ") + e.what());
  }
  // This can stand outside the try because comparing a JSON value with a text does not throw: a
  // number or a null is simply unequal to both names and ends in the refusal.
  if (given.contains("meetings")) {
    if (given["meetings"] == "open") {
      next.meetings = MeetingsMode::Open;
    } else if (given["meetings"] == "strict") {
      next.meetings = MeetingsMode::Strict;
    } else {
      return std::unexpected(R"(bad configuration: meetings is "open" or "strict")");
    }
  }
  if (given.contains("linkUrlLength")) {
    // null or 0 gives the fake's own length back; anything shorter than a slug of 8 could not tell links apart.
    const json& length = given["linkUrlLength"];
    // The lower bound moves with the service's own address, since the origin counts towards the
    // length of a link.
    std::size_t shortest = shortest_link_url(url());
    if (length.is_null() || length == 0) {
      next.link_url_length = 0;
    } else if (length.is_number_unsigned() && length.get<std::uint64_t>() >= shortest &&
               length.get<std::uint64_t>() <= max_link_url_length) {
      // The test for an unsigned number has already turned away negative numbers and fractions,
      // and the range fits, so the conversion keeps the value.
      next.link_url_length = length.get<std::size_t>();
    } else {
      return std::unexpected("bad configuration: linkUrlLength is null, 0 or a whole number from " +
                             std::to_string(shortest) + " to " + std::to_string(max_link_url_length));
    }
  }
  if (given.contains("account")) {
    // The reader's error is handed on unchanged, and whatever it had written to next.account by
    // then is dropped together with next.
    if (auto read = read_account_config(given["account"], next.account); !read) return read;
  }
  configure(std::move(next));
  return {};
}

// Adds one rule or a list of them, all or none: the rules are read into a local list first and
// handed to add_rule only when the last one has proved readable.
std::expected<void, std::string> FakeService::add_rules_json(const json& given) {
  // A single value is wrapped into a list, so the loop handles one rule and many alike; a value
  // that is not an object is refused there.
  json list = given.is_array() ? given : json::array({given});
  std::vector<FaultRule> rules;
  for (const json& item : list) {
    if (!item.is_object()) return std::unexpected("a rule is an object");
    FaultRule rule;
    try {
      rule.method = item.value("method", std::string());
      rule.route = item.value("route", std::string());
      rule.path_pattern = item.value("path", std::string());
      std::string fire = item.value("fire", std::string("every"));
      rule.fire = fire == "nth" ? Fire::Nth : fire == "from" ? Fire::FromNth : Fire::Every;
      rule.n = item.value("n", 1u);
      // Compiled only to learn whether the pattern is a regular expression, so that a bad one is
      // refused while its rule is being added. An empty pattern is not compiled.
      if (!rule.path_pattern.empty()) std::regex checked(rule.path_pattern);
    } catch (const json::exception& e) {
      return std::unexpected(std::string("bad rule: ") + e.what());
    } catch (const std::regex_error&) {
      return std::unexpected("bad rule: the path is not a regular expression");
    }
    // A missing action is passed on as null, which action_from_json refuses for having no kind.
    auto action = action_from_json(item.value("action", json()));
    if (!action) return std::unexpected(action.error());
    rule.action = std::move(*action);
    rules.push_back(std::move(rule));
  }
  // With a mistake in the third of three rules this loop is not reached, so the first two are not
  // added either.
  for (FaultRule& rule : rules) add_rule(std::move(rule));
  return {};
}

json FakeService::log_json() const {
  json out = json::array();
  for (const LogEntry& entry : log()) {
    json query = json::array();
    // Pairs are written as lists of two and not as members of an object, so repeated names and
    // their order survive: a=1&a=2 gives [["a","1"],["a","2"]].
    for (const auto& [name, value] : entry.query) query.push_back({name, value});
    json headers = json::array();
    for (const auto& [name, value] : entry.headers) headers.push_back({name, value});
    json item{{"seq", entry.seq},
              {"method", entry.method},
              {"target", entry.target},
              {"route", entry.route},
              {"id", entry.id},
              {"query", query},
              {"headers", headers},
              {"bodyLength", entry.body_length},
              {"bodySha256", entry.body_sha256},
              {"status", entry.status},
              {"arrivedMs", iso_time(entry.arrived)},
              {"answeredMs", iso_time(entry.answered)},
              {"peerPort", entry.peer_port}};
    // Only where a route read them: a hint of null and no hint at all must stay apart.
    if (entry.provider) item["provider"] = *entry.provider;
    if (entry.device_name) item["deviceName"] = *entry.device_name;
    if (entry.hint) item["hint"] = *entry.hint;
    if (entry.redirect_port != 0) item["redirectPort"] = entry.redirect_port;
    if (entry.body) item["body"] = *entry.body;
    if (entry.parts) item["parts"] = *entry.parts;
    out.push_back(std::move(item));
  }
  return out;
}

// Gives the parsed bodies logged for one route, in log order. No value means that no route has
// this name, while a known route that was not called gives an empty list, so a misspelt name in a
// test does not pass for a missing call.
std::optional<nlohmann::ordered_json> FakeService::bodies_json(std::string_view name) const {
  bool named =
      names_request_route(name) || is_meeting_route(name) || is_calendar_route(name) || is_settings_route(name);
  if (!named) return std::nullopt;
  nlohmann::ordered_json bodies = nlohmann::ordered_json::array();
  for (const LogEntry& entry : log()) {
    if (entry.route != name || !entry.body || entry.body->empty()) continue;
    // Ordered, so that a test sees the members in the order the client wrote them.
    auto parsed = nlohmann::ordered_json::parse(*entry.body, nullptr, false);
    // With exceptions switched off, a body that is not JSON parses to a discarded value. It is
    // skipped, so the list can be shorter than the number of calls.
    if (!parsed.is_discarded()) bodies.push_back(std::move(parsed));
  }
  return bodies;
}

// Tries the endpoints one after the other on path and method. Where the method is part of the
// test, a known path with another method falls through to the 404 at the end.
FakeService::Reply FakeService::control(const std::string& method, const std::string& target,
                                        const std::string& body) {
  // Without a query find gives npos, and substr then keeps the whole target.
  std::string path = target.substr(0, target.find('?'));
  // No value stands for text that is not JSON; a body of null does parse and is left for the
  // reader behind the endpoint to judge.
  auto parse = [&]() -> std::optional<json> {
    try {
      return json::parse(body);
    } catch (const json::exception&) {
      return std::nullopt;
    }
  };
  auto outcome = [](std::expected<void, std::string> done) -> Reply {
    if (!done) return {400, json{{"error", done.error()}}.dump()};
    return {200, "{}"};
  };
  if (method == "POST" && path == "/_fake/reset") {
    reset();
    return {200, "{}"};
  }
  if (method == "POST" && path == "/_fake/config") {
    auto given = parse();
    return given ? outcome(configure_json(*given)) : Reply{400, R"({"error":"not JSON"})"};
  }
  if (method == "POST" && path == "/_fake/rules") {
    auto given = parse();
    return given ? outcome(add_rules_json(*given)) : Reply{400, R"({"error":"not JSON"})"};
  }
  if (method == "POST" && path.starts_with("/_fake/release/")) {
    std::string latch;
    // A latch name may hold characters that a path has to encode, so the rest of the path is
    // decoded before the latch is looked for.
    if (!percent_decode(path.substr(std::string_view("/_fake/release/").size()), latch)) return {400, "{}"};
    release(latch);
    return {200, "{}"};
  }
  if (method == "POST" && path == "/_fake/accounts") {
    // Ordered, so that /v1/me gives the seeded members in the order they were given.
    nlohmann::ordered_json given;
    try {
      given = nlohmann::ordered_json::parse(body);
    } catch (const json::exception&) {
      return {400, R"({"error":"not JSON"})"};
    }
    return outcome(add_accounts_json(given));
  }
  // The collection and the paths under it go to the store, whatever the method, because the store
  // answers a wrong one with 405 itself. A longer word such as /_fake/recordingsx fits neither
  // test.
  if (constexpr std::string_view meetings = "/_fake/recordings";
      path == meetings || path.starts_with("/_fake/recordings/")) {
    // From here the branch works on meetings_ directly, so mutex_ is held until the answer is
    // built. The endpoints above call members of this class without holding it.
    std::lock_guard lock(mutex_);
    // A view into path, which outlives the call: empty for the collection itself, otherwise
    // starting with a slash.
    std::string_view rest = std::string_view(path).substr(meetings.size());
    MeetingAnswer answer = meetings_.control(method, rest, body, meeting_owner_of(options_.user), url());
    return {answer.status, answer.body};
  }
  if (path == "/_fake/people") {
    std::optional<std::string> query;
    if (std::size_t q = target.find('?'); q != std::string::npos) query = target.substr(q + 1);
    std::lock_guard lock(mutex_);
    MeetingAnswer answer = meetings_.people_control(method, query, body);
    return {answer.status, answer.body};
  }
  if (path == "/_fake/calendar") return calendar_control(method, body);
  if (method == "GET" && path == "/_fake/log") return {200, log_json().dump()};
  if (method == "GET" && path == "/_fake/bodies") {
    std::string name = query_value(target, "route");
    if (name.empty()) return {400, R"({"error":"the bodies are asked for with route=NAME"})"};
    std::optional<nlohmann::ordered_json> bodies = bodies_json(name);
    if (!bodies) return {400, json{{"error", "no route is named " + name}}.dump()};
    return {200, bodies->dump()};
  }
  if (method == "GET" && path == "/_fake/feedback") {
    std::lock_guard lock(mutex_);
    return {200, settings_.feedback().dump()};
  }
  if (method == "GET" && path == "/_fake/diag") {
    nlohmann::ordered_json reports = nlohmann::ordered_json::array();
    for (nlohmann::ordered_json& report : diagnostics()) reports.push_back(std::move(report));
    return {200, reports.dump()};
  }
  if (method == "GET" && (path == "/_fake/audio" || path == "/_fake/stream")) {
    std::string recording = query_value(target, "recording");
    std::string number = query_value(target, path == "/_fake/audio" ? "piece" : "stream");
    // A missing number counts as 0, so number 0 can be asked for by naming the recording alone.
    auto n = plain_u32(number.empty() ? "0" : number);
    if (!n) return {400, R"({"error":"bad number"})"};
    // An optional, because stored bytes can be empty: that is still a 200, and the 404 is kept for
    // no value at all.
    std::optional<std::string> bytes;
    if (path == "/_fake/audio") {
      if (auto stored = audio(recording, *n)) bytes = stored->bytes;
    } else {
      bytes = stream(recording, *n);
    }
    if (!bytes) return {404, R"({"error":"nothing stored"})"};
    return {200, *bytes, "application/octet-stream"};
  }
  return {404, R"({"error":"no such control endpoint"})"};
}

}  // namespace ulvo::upload::testing
