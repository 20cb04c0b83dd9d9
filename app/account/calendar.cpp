// Connecting a calendar: the service names the consent page, the browser goes there and comes back to us,
// and the page reads the outcome from the raw query of that return.
#include <nlohmann/json.hpp>
#include <upload/strict_json.hpp>
#include <upload/texts.hpp>

#include "account/flow_steps.hpp"
#include "account/flows.hpp"

namespace ulvo::account {
namespace {

using detail::is_success;

// Compact with its keys sorted, which a plain (unordered) json object gives by itself.
std::string connect_body(const CalendarArgs& args, const std::string& redirect) {
  nlohmann::json body = {
      {"client_id", CLIENT_ID},
      {"hint", args.hint ? nlohmann::json(*args.hint) : nlohmann::json(nullptr)},
      {"provider", args.provider},
      {"redirect_uri", redirect},
  };
  return body.dump();
}

// Where the browser must go, or the refusal. The service may quote the bearer token back; it never reaches
// the user.
std::expected<std::string, std::string> consent_address(upload::HttpClient& client, const std::string& base,
                                                        const CalendarArgs& args, const std::string& redirect) {
  std::string body = connect_body(args, redirect);
  upload::HttpRequest request{upload::Method::Post, base + "/v1/calendars/connect",
                              {{"authorization", "Bearer " + args.token}, {"content-type", "application/json"}},
                              std::as_bytes(std::span(body))};
  auto answer = client.send(request);
  if (!answer) return std::unexpected("could not reach the server: " + upload::describe_http_error(answer.error()));
  auto parsed = upload::parse_service_json(detail::body_text(*answer), {});
  if (!is_success(answer->status)) {
    if (auto said = parsed ? detail::text_member(*parsed, "error") : std::nullopt) {
      upload::replace_all(*said, args.token, "[token]");
      return std::unexpected(std::move(*said));
    }
    return std::unexpected("the server answered " + std::to_string(answer->status));
  }
  std::optional<std::string> url = parsed ? detail::text_member(*parsed, "url") : std::nullopt;
  if (!url) return std::unexpected("the server did not say where to go");
  return std::move(*url);
}

}  // namespace

std::expected<shell::Json, std::string> calendar_authorize(const CalendarArgs& args, FlowEnv& env,
                                                           const FlowOptions& options) {
  std::string base = detail::trim_base(args.api_base);
  // Bound through the connect request: the service is told the address we are already listening on.
  auto listener = bind_loopback(options.ports);
  if (!listener) return std::unexpected(listener.error());
  std::string redirect = detail::redirect_uri(listener->port());
  auto client = detail::flow_client(options);
  if (!client) return std::unexpected(client.error());
  auto address = consent_address(*client, base, args, redirect);
  if (!address) return std::unexpected(address.error());

  auto back = detail::browser_round_trip(env, std::move(*listener), *address, calendar_pages(), options,
                                         {.open_lead = "could not open a browser to connect a calendar: ",
                                          .timed_out = "connecting the calendar timed out — try again"});
  if (!back) return std::unexpected(back.error());
  // An error in the return is the page's to read, not a failure of ours.
  shell::Json answer = shell::Json::object();
  answer["query"] = back->query;
  return answer;
}

}  // namespace ulvo::account
