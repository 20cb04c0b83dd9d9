#pragma once
// The steps the sign-in and the calendar connection share: the base, the redirect address, the browser, the
// wait, the client, and reading a service answer into a text without letting a secret through.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <upload/http_client.hpp>

#include "account/flows.hpp"
#include "account/receiver.hpp"

namespace ulvo::account::detail {

// Every trailing "/" removed; a lone "/" gives "".
std::string trim_base(std::string_view api_base);
std::string redirect_uri(std::uint16_t port);

// What a flow says when its browser round trip fails.
struct RoundTripTexts {
  std::string_view open_lead;  // put before the reason the browser could not be opened
  std::string_view timed_out;
};

// Sends the browser to the address and waits for its return, from then until then + options.wait, on the
// listener, which it then closes; once the browser is back, brings the main window to the front. The browser
// is only ever sent to a web address: one that parses with the scheme http or https and a host.
std::expected<RedirectParams, std::string> browser_round_trip(const FlowEnv& env, Listener listener,
                                                              const std::string& address, const PageSet& pages,
                                                              const FlowOptions& options, RoundTripTexts texts);

// The call's one client, or "cannot build an http client: {description}".
std::expected<upload::HttpClient, std::string> flow_client(const FlowOptions& options);

inline bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }
// The body as text: lossy UTF-8, or "" when it did not arrive whole.
std::string body_text(const upload::HttpAnswer& answer);
// The first `count` code points of a UTF-8 text.
std::string first_code_points(std::string_view text, std::size_t count);
// A member of a JSON object that is a text, when the body parses as one; the parse is the service bodies'
// strict one (no repeated key, no deep nesting).
std::optional<std::string> text_member(const shell::Json& parsed, std::string_view key);

}  // namespace ulvo::account::detail
