// The service's side of the two browser flows the desktop program runs: signing in with an authorization code
// and a PKCE proof, and connecting a calendar. Both end at the program's loopback redirect receiver.

#include "upload/testing/fake_account.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "upload/testing/fake_service.hpp"
#include "upload/texts.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;
const std::string desktop_client = "ulvo-desktop";
constexpr const char* waiting_page =
    "<!doctype html><title>Sign in</title><p>Signing in is waiting for you in this window.</p>";

std::string content_type(const httplib::Request& req) {
  return req.has_header("Content-Type") ? req.get_header_value("Content-Type") : std::string();
}

// Compares names by position, so a key that is repeated, missing or out of order fails. The size
// test comes first because it keeps the key pointer from running past the list.
bool has_keys(const Pairs& pairs, std::initializer_list<std::string_view> keys) {
  if (pairs.size() != keys.size()) return false;
  const std::string_view* key = keys.begin();
  for (const auto& pair : pairs) {
    if (pair.first != *key++) return false;
  }
  return true;
}

// The port of http://127.0.0.1:{port}/callback, from 1 to 65535; 0 for any other address.
int callback_port(std::string_view uri) {
  constexpr std::string_view head = "http://127.0.0.1:", tail = "/callback";
  if (!uri.starts_with(head) || !uri.ends_with(tail) || uri.size() < head.size() + tail.size()) return 0;
  auto port = plain_u32(uri.substr(head.size(), uri.size() - head.size() - tail.size()));
  return port && *port >= 1 && *port <= 65535 ? static_cast<int>(*port) : 0;
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The callers ask for 43 characters, the unpadded form of a 32-byte digest, and 22, that of 16
// bytes.
bool is_base64url(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text) {
    if (!is_base64url_char(c)) return false;
  }
  return true;
}

// base64url without "=" of the verifier's SHA-256: the challenge a verifier answers.
std::string s256_challenge(std::string_view verifier) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
  std::string out;
  // Takes three bytes at a time as 24 bits and cuts them into 6-bit characters. For the 32 bytes
  // of SHA-256, the ten full groups give 40 characters and the last two bytes give 3, so 43 in all
  // without padding.
  for (unsigned int i = 0; i < size; i += 3) {
    std::uint32_t group = digest[i] << 16;
    if (i + 1 < size) group |= digest[i + 1] << 8;
    if (i + 2 < size) group |= digest[i + 2];
    std::size_t chars = std::min<std::size_t>(size - i, 3) + 1;
    for (std::size_t k = 0; k < chars; ++k) out.push_back(alphabet[(group >> (18 - 6 * k)) & 63]);
  }
  return out;
}

// Still 22 base64url characters, so that only a client comparing the state itself notices.
std::string another_state(std::string state) {
  // The first character changes whatever it was: "A" becomes "B" and anything else becomes "A".
  // The text must not be empty, which authorize ensures by checking for 22 characters first.
  state[0] = state[0] == 'A' ? 'B' : 'A';
  return state;
}

}  // namespace

// Keep these names in step with account_route, which sends whatever it does not recognise to
// calendar_consent.
bool is_account_route(std::string_view route) {
  return route == "authorize" || route == "token" || route == "calendar-connect" || route == "calendar-consent";
}

std::expected<void, std::string> read_account_config(const nlohmann::json& given, FakeAccountConfig& config) {
  using Authorize = FakeAccountConfig::Authorize;
  static constexpr std::pair<std::string_view, Authorize> modes[] = {
      {"ok", Authorize::Ok},         {"error", Authorize::Error}, {"wrong-state", Authorize::WrongState},
      {"no-code", Authorize::NoCode}, {"stay", Authorize::Stay},
  };
  if (!given.is_object()) return std::unexpected("the account configuration is an object");
  // Changes are gathered in a copy and stored only after every member has passed, so a refused
  // configuration leaves the old one whole. Members that are not given keep their earlier values.
  FakeAccountConfig next = config;
  for (const auto& [key, value] : given.items()) {
    if (key != "authorize" && key != "return_query") {
      return std::unexpected("the account configuration has no member " + key);
    }
    if (!value.is_string()) return std::unexpected("the account configuration's " + key + " is a text");
    std::string text = value.get<std::string>();
    if (key == "return_query") {
      next.return_query = std::move(text);
    } else if (text.starts_with("raw:")) {
      next.authorize = Authorize::Raw;
      // "raw:code=x&state={state}" is kept as "code=x&state={state}"; authorize fills in the
      // placeholder for each sign-in.
      next.raw_query = text.substr(4);
    } else {
      const auto* mode =
          std::find_if(std::begin(modes), std::end(modes), [&](const auto& m) { return m.first == text; });
      if (mode == std::end(modes)) return std::unexpected("unknown authorize mode " + text);
      next.authorize = mode->second;
    }
  }
  config = std::move(next);
  return {};
}

FakeService::Reply FakeService::account_route(LogEntry& entry, const RouteMatch& route, const httplib::Request& req,
                                              const std::string& body) {
  if (route.name == "authorize") return authorize(entry, route);
  if (route.name == "token") return token(entry, req, body);
  if (route.name == "calendar-connect") return calendar_connect(entry, req, body);
  return calendar_consent(entry, route);
}

// Checks the sign-in address, then answers with a redirect shaped by the configured mode. The log
// entry is filled before the single values are judged, so a request refused for its client or
// challenge still shows its query, provider and port.
FakeService::Reply FakeService::authorize(LogEntry& entry, const RouteMatch& route) {
  // The browser shows these texts: a person reading one sees which part of the sign-in address was wrong.
  auto refuse = [](const char* why) { return Reply{400, why, "text/plain"}; };
  std::optional<Pairs> pairs = decode_pairs(route.raw_query, false);
  if (!route.has_query || !pairs ||
      !has_keys(*pairs, {"client_id", "redirect_uri", "response_type", "code_challenge", "code_challenge_method",
                         "state", "provider"})) {
    return refuse("the sign-in query is client_id, redirect_uri, response_type, code_challenge, "
                  "code_challenge_method, state and provider, in that order");
  }
  // Encoding the decoded pairs again and comparing catches a client that escapes differently, even
  // where the values come out the same.
  if (join_pairs(*pairs, query_encode) != route.raw_query) return refuse("the sign-in query is not percent-encoded");
  entry.query = *pairs;
  // The fixed indexes rest on has_keys having confirmed both the number and the order of the
  // pairs.
  const std::string& redirect_uri = (*pairs)[1].second;
  const std::string& challenge = (*pairs)[3].second;
  const std::string& state = (*pairs)[5].second;
  entry.provider = (*pairs)[6].second;
  entry.redirect_port = callback_port(redirect_uri);
  if ((*pairs)[0].second != desktop_client) return refuse("unknown client_id");
  if (entry.redirect_port == 0) return refuse("the redirect_uri is not http://127.0.0.1:{port}/callback");
  if ((*pairs)[2].second != "code") return refuse("the response_type is not code");
  if (!is_base64url(challenge, 43)) return refuse("the code_challenge is not 43 base64url characters");
  if ((*pairs)[4].second != "S256") return refuse("the code_challenge_method is not S256");
  if (!is_base64url(state, 22)) return refuse("the state is not 22 base64url characters");

  // Held to the end, as the code counter, the grants and the configured mode are all used below.
  std::lock_guard lock(mutex_);
  // Characters a code only keeps through a client that decodes the redirect and encodes the form again.
  auto issue_code = [&] {
    std::string code = "a/b+c~" + std::to_string(next_code_++);
    // The grant is filed under the plain code while the redirect carries the encoded one; token
    // looks it up after decoding the form. Only the modes that call this lambda leave a grant
    // behind.
    grants_[code] = {challenge, state, redirect_uri};
    return query_encode(code);
  };
  const FakeAccountConfig& account = config_.account;
  std::string back;
  switch (account.authorize) {
    case FakeAccountConfig::Authorize::Ok:
      back = "code=" + issue_code() + "&state=" + query_encode(state);
      break;
    case FakeAccountConfig::Authorize::Error:
      back = "error=access_denied&error_description=User+cancelled";
      break;
    case FakeAccountConfig::Authorize::Raw:
      // A copy, so filling in the state leaves the configured template as it was for the next
      // sign-in.
      back = account.raw_query;
      replace_all(back, "{state}", query_encode(state));
      break;
    case FakeAccountConfig::Authorize::WrongState:
      // The code is a real one and its grant holds the true challenge, so a client that ignores
      // the state could go on and redeem it.
      back = "code=" + issue_code() + "&state=" + query_encode(another_state(state));
      break;
    case FakeAccountConfig::Authorize::NoCode:
      back = "state=" + query_encode(state);
      break;
    case FakeAccountConfig::Authorize::Stay:
      // No redirect is sent, so this reply never leads the browser to the program's receiver.
      return {200, waiting_page, "text/html"};
  }
  // callback_port has admitted only an address that ends in /callback, so the "?" here starts its
  // query.
  return {302, "", "text/plain", {{"Location", redirect_uri + "?" + back}}};
}

// Trades a code from authorize for the configured token. The form's shape and encoding are checked
// before the grants are touched, so a malformed request does not use up its code.
FakeService::Reply FakeService::token(LogEntry& entry, const httplib::Request& req, const std::string& body) {
  auto refuse = [](const std::string& error) { return Reply{400, OrderedJson{{"error", error}}.dump()}; };
  // The code exchange proves itself by the verifier alone; a token sent along would leak to whoever answers.
  if (req.has_header("authorization")) return refuse("the token request carries no authorization");
  // The whole header value is compared, so one with a charset parameter added is refused too.
  if (content_type(req) != "application/x-www-form-urlencoded") {
    return refuse("the token request is sent as application/x-www-form-urlencoded");
  }
  std::optional<Pairs> pairs = decode_pairs(body, true);
  if (!pairs ||
      !has_keys(*pairs, {"grant_type", "code", "code_verifier", "client_id", "redirect_uri", "device_name"})) {
    return refuse("the token form is grant_type, code, code_verifier, client_id, redirect_uri and device_name");
  }
  if (join_pairs(*pairs, form_encode) != body) return refuse("the token form is not encoded as a form");
  const std::string& code = (*pairs)[1].second;
  const std::string& verifier = (*pairs)[2].second;
  const std::string& redirect_uri = (*pairs)[4].second;
  entry.device_name = (*pairs)[5].second;
  // A port of 0 is not refused here; a redirect address that differs from the one used at sign-in
  // fails against the grant below.
  entry.redirect_port = callback_port(redirect_uri);
  if ((*pairs)[0].second != "authorization_code" || (*pairs)[3].second != desktop_client) {
    return refuse("invalid_request");
  }

  std::lock_guard lock(mutex_);
  auto grant = grants_.find(code);
  if (grant == grants_.end()) return refuse("invalid_grant");
  // Spent by its first use, right or wrong: a guessed verifier gets one try.
  Grant issued = std::move(grant->second);
  // The grant was moved out first, because erasing destroys the element it was stored in.
  grants_.erase(grant);
  // The verifier must hash to the challenge given at sign-in, and the redirect address must match
  // byte for byte. Either mismatch gets the same answer as an unknown code.
  if (s256_challenge(verifier) != issued.challenge || redirect_uri != issued.redirect_uri) {
    return refuse("invalid_grant");
  }
  return {200, OrderedJson{{"access_token", options_.token}, {"token_type", "bearer"}}.dump()};
}

// Opens a calendar flow: it remembers the redirect address under a new number and returns a
// consent link carrying that number, which calendar_consent resolves. Unlike token, it requires
// the request to belong to an account.
FakeService::Reply FakeService::calendar_connect(LogEntry& entry, const httplib::Request& req,
                                                 const std::string& body) {
  if (!account_for(req)) return {401, R"({"error":"unauthorized"})"};
  if (!is_json_body(req)) return {400, R"({"error":"the body must be sent as application/json"})"};
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return {400, R"({"error":"the connect body is JSON"})"};
  }
  // Four members plus the presence of each of the four names means there are no others. The checks
  // are chained with &&, so the at() calls further down run only once the keys are known to exist.
  bool shaped = parsed.is_object() && parsed.size() == 4;
  for (const char* key : {"client_id", "hint", "provider", "redirect_uri"}) shaped = shaped && parsed.contains(key);
  // Byte for byte the compact, key-sorted form: a client that writes it another way is caught here.
  shaped = shaped && parsed.dump() == body && parsed.at("client_id") == desktop_client &&
           (parsed.at("hint").is_string() || parsed.at("hint").is_null()) && parsed.at("provider").is_string() &&
           parsed.at("redirect_uri").is_string();
  if (!shaped) {
    return {400, R"({"error":"the connect body is {client_id, hint, provider, redirect_uri}, sorted and compact"})"};
  }
  std::string redirect_uri = parsed.at("redirect_uri").get<std::string>();
  entry.provider = parsed.at("provider").get<std::string>();
  // Stored as JSON, not text, so the log can tell a null hint from an empty one.
  entry.hint = parsed.at("hint");
  entry.redirect_port = callback_port(redirect_uri);
  if (entry.redirect_port == 0) {
    return {400, R"({"error":"the redirect_uri is not http://127.0.0.1:{port}/callback"})"};
  }
  std::uint64_t flow = 0;
  {
    // The lock covers only the counter and the map; the number leaves the block in a local, and
    // the reply is built after the release.
    std::lock_guard lock(mutex_);
    flow = next_flow_++;
    flows_[flow] = std::move(redirect_uri);
  }
  return {200, OrderedJson{{"url", url() + "/calendar/consent?flow=" + std::to_string(flow)}}.dump()};
}

FakeService::Reply FakeService::calendar_consent(LogEntry& entry, const RouteMatch& route) {
  Pairs pairs = split_query(route.raw_query);
  std::optional<std::uint32_t> flow;
  // Exactly one parameter named flow is accepted. Anything else leaves the optional empty and gets
  // a 400, while a well-formed number that was never issued gets a 404.
  if (route.has_query && pairs.size() == 1 && pairs[0].first == "flow") flow = plain_u32(pairs[0].second);
  if (!flow) return {400, "the consent page takes flow={n}", "text/plain"};
  std::lock_guard lock(mutex_);
  auto it = flows_.find(*flow);
  if (it == flows_.end()) return {404, "no such calendar flow", "text/plain"};
  entry.redirect_port = callback_port(it->second);
  // The flow is not erased, so the same link can be opened again, in contrast to a sign-in code.
  // The configured query is appended as it stands and read while the lock is still held.
  return {302, "", "text/plain", {{"Location", it->second + "?" + config_.account.return_query}}};
}

}  // namespace ulvo::upload::testing
