#pragma once
// The two browser flows: signing in (authorization code with PKCE S256) and connecting a calendar.
// Each call is one linear run on its caller's thread; nothing is kept, nothing is logged.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>

#include <shell/dialogs.hpp>
#include <shell/json.hpp>
#include <upload/http_client.hpp>

#include "account/proof.hpp"
#include "account/receiver.hpp"

namespace ulvo::account {

inline constexpr std::string_view CLIENT_ID = "ulvo-desktop";

// A total of 30 s per request and libcurl's own connect time-out; nothing else.
upload::HttpSettings browser_flow_http();

using ClientFactory = std::function<std::expected<upload::HttpClient, upload::HttpError>(const upload::HttpSettings&)>;

// The product uses the defaults; only tests and the test host change them.
struct FlowOptions {
  std::chrono::milliseconds wait{300'000};
  std::span<const std::uint16_t> ports = LOOPBACK_PORTS;
  ReceiverLimits receiver{};
  upload::HttpSettings http = browser_flow_http();
  ClientFactory make_client{};  // empty: HttpClient::open with `stop`
  RandomSource* random = nullptr;  // null: system_random()
  std::stop_token stop{};          // ends the wait and the requests early, as on exit
};

struct FlowEnv {
  shell::Opener& opener;  // called on the flow's own thread; the command hands in one that reaches the main thread
  std::function<void()> bring_main_to_front;
};

struct SignInArgs {
  std::string api_base, device_name, provider;
};
struct CalendarArgs {
  std::string api_base, token, provider;
  std::optional<std::string> hint;
};

// {token, user, adopted: 0}, or the one-line rejection text.
std::expected<shell::Json, std::string> sign_in(const SignInArgs& args, FlowEnv& env, const FlowOptions& options = {});
// {query}, or the one-line rejection text.
std::expected<shell::Json, std::string> calendar_authorize(const CalendarArgs& args, FlowEnv& env,
                                                           const FlowOptions& options = {});

}  // namespace ulvo::account
