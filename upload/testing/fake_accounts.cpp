// The calls the pages make outside a recording: who the token belongs to, and diagnostics reports. Seeded accounts
// bring their settings (organisation, devices) along.

#include <httplib.h>

#include "upload/testing/fake_service.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;
// Caps the list diag keeps, so a client that reports in a loop cannot grow it without end.
constexpr std::size_t max_diagnostics = 10000;

}  // namespace

// Replaces whatever account the token had. Account and settings go in under one lock, so a call
// that holds the lock never sees the one without the other.
void FakeService::add_account(const std::string& token, FakeAccount account, SettingsSeed settings) {
  std::lock_guard lock(mutex_);
  accounts_[token] = std::move(account);
  settings_.seed(token, std::move(settings));
}

// Reads the whole list into local values first and adds accounts only after every item has passed,
// so one bad item leaves the service as it was. No lock is taken here because add_account takes it
// for each account. When two items share a token, the later one's account stays.
std::expected<void, std::string> FakeService::add_accounts_json(const OrderedJson& given) {
  if (!given.is_array()) return std::unexpected("the accounts are a list");
  struct Seeded {
    std::string token;
    FakeAccount account;
    SettingsSeed settings;
  };
  std::vector<Seeded> accounts;
  for (const OrderedJson& item : given) {
    if (!item.is_object()) return std::unexpected("an account is an object");
    // A misspelt member is refused by name instead of being dropped silently. The settings members
    // pass through here unread, as read_seed is handed the whole item.
    for (const auto& [key, value] : item.items()) {
      if (key != "token" && key != "user" && key != "me" && key != "org" && key != "sessions") {
        return std::unexpected("an account has no member " + key);
      }
    }
    if (!item.contains("token") || !item["token"].is_string() || item["token"].get<std::string>().empty()) {
      return std::unexpected("an account needs a token");
    }
    // Only the presence of user is checked, not the type of its value.
    if (!item.contains("user")) return std::unexpected("an account needs a user");
    if (item.contains("me") && !item["me"].is_object()) return std::unexpected("an account's me is an object");
    std::expected<SettingsSeed, std::string> settings = FakeSettings::read_seed(item);
    if (!settings) return std::unexpected(settings.error());
    accounts.push_back({item["token"].get<std::string>(),
                        FakeAccount{item["user"], item.value("me", OrderedJson::object())}, std::move(*settings)});
  }
  for (Seeded& seeded : accounts) add_account(seeded.token, std::move(seeded.account), std::move(seeded.settings));
  return {};
}

// Hands out a copy made under the lock, so the caller can walk it while further reports arrive.
std::vector<OrderedJson> FakeService::diagnostics() const {
  std::lock_guard lock(mutex_);
  return diagnostics_;
}

// The scheme is matched exactly: "Bearer abc" gives "abc", while "bearer abc" gives none. What
// follows the prefix is returned as it stands, so it may be empty.
std::optional<std::string> bearer_token(const httplib::Request& req) {
  constexpr std::string_view scheme = "Bearer ";
  if (!req.has_header("authorization")) return std::nullopt;
  std::string given = req.get_header_value("authorization");
  if (!given.starts_with(scheme)) return std::nullopt;
  return given.substr(scheme.size());
}

// Compares the whole header value, so "application/json; charset=utf-8" does not pass.
bool is_json_body(const httplib::Request& req) {
  return req.has_header("Content-Type") && req.get_header_value("Content-Type") == "application/json";
}

std::optional<FakeAccount> FakeService::account_for(const httplib::Request& req) const {
  std::optional<std::string> token = bearer_token(req);
  if (!token) return std::nullopt;
  std::lock_guard lock(mutex_);
  // An ended token is refused as if it had never been issued.
  if (settings_.ended(*token)) return std::nullopt;
  // Stored accounts come before the fake's own token, so an account stored under that token takes
  // the place of the default one. The result is a copy, usable after the lock is gone.
  if (auto it = accounts_.find(*token); it != accounts_.end()) return it->second;
  if (*token == options_.token) return FakeAccount{options_.user};
  return std::nullopt;
}

FakeService::Reply FakeService::me(const httplib::Request& req) const {
  std::optional<FakeAccount> account = account_for(req);
  if (!account) return {401, R"({"error":"unauthorized"})"};
  // Built as a spread of `me` over {user}: a seeded `me` may replace the user, to give a page an odd answer.
  OrderedJson answer{{"user", account->user}};
  for (const auto& [key, value] : account->me.items()) answer[key] = value;
  return {200, answer.dump()};
}

FakeService::Reply FakeService::diag(const httplib::Request& req, const std::string& body) {
  // Reports go out before and after a session: one that carried the token or the language would leak them.
  if (req.has_header("authorization") || req.has_header("x-ulvo-lang")) {
    return {400, R"({"error":"a diagnostics report carries no authorization or language"})"};
  }
  if (!is_json_body(req)) {
    return {400, R"({"error":"a diagnostics report is sent as application/json"})"};
  }
  OrderedJson parsed;
  try {
    parsed = OrderedJson::parse(body);
  } catch (const nlohmann::json::exception&) {
    return {400, R"({"error":"a diagnostics report is JSON"})"};
  }
  // Three members, with all three names present, leave no room for a fourth. The && chain also
  // keeps parsed[key] from running on a missing key, which would add it to the object.
  bool shaped = parsed.is_object() && parsed.size() == 3;
  for (const char* key : {"kind", "detail", "build"}) shaped = shaped && parsed.contains(key) && parsed[key].is_string();
  if (!shaped) return {400, R"({"error":"a diagnostics report is {kind, detail, build}, all texts"})"};
  std::lock_guard lock(mutex_);
  // At the cap the oldest report goes first, so the list stays in order of arrival and ends with
  // the newest.
  if (diagnostics_.size() >= max_diagnostics) diagnostics_.erase(diagnostics_.begin());
  diagnostics_.push_back(std::move(parsed));
  return {200, R"({"ok":true})"};
}

}  // namespace ulvo::upload::testing
