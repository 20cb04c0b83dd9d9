#pragma once
// How the fake's account routes answer: the sign-in page's behaviour and what the calendar consent sends back.

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ulvo::upload::testing {

struct FakeAccountConfig {
  // What the sign-in page does with a request it accepted. A client's flow must survive each of them.
  enum class Authorize {
    Ok,          // back to the redirect receiver with a fresh code and the state
    Error,       // back with error=access_denied, as when the user cancels
    Raw,         // back with `raw_query`, each {state} in it replaced by the request's state
    WrongState,  // a fresh code, but a state other than the request's
    NoCode,      // back with the state alone
    Stay,        // a page and no redirect: the client's wait runs out
  } authorize = Authorize::Ok;
  std::string raw_query{};
  // The query the consent page hands the redirect receiver.
  std::string return_query = "calendar_claim=abc&calendar_account=x";
};

// {"authorize": "ok" | "error" | "raw:{query}" | "wrong-state" | "no-code" | "stay", "return_query": text} read
// over `config`: a member left out keeps its value, any other member is refused.
std::expected<void, std::string> read_account_config(const nlohmann::json& given, FakeAccountConfig& config);

// The sign-in and calendar routes; a browser reaches all but the connect call, which checks its own token.
bool is_account_route(std::string_view route);

}  // namespace ulvo::upload::testing
