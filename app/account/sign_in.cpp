// Signing in: the authorization code grant with a PKCE S256 proof, through the system's browser.
#include <array>

#include <upload/strict_json.hpp>
#include <upload/texts.hpp>

#include "account/flow_steps.hpp"
#include "account/flows.hpp"
#include "account/query_codec.hpp"

namespace ulvo::account {
namespace {

using detail::is_success;

// Both sizes go to random_token as counts of random bytes, not as the length of the text it
// returns.
constexpr std::size_t verifier_bytes = 48;
constexpr std::size_t state_bytes = 16;
constexpr std::size_t quoted_body_points = 200;

// The three values part ways: state and challenge go into the address the browser opens, while the
// verifier stays in this process until exchange_code sends it. The service can then check that
// whoever redeems the code also started the sign-in.
struct Proof {
  std::string verifier, state, challenge;
};

// Verifier first, then state, then the challenge of the verifier's characters.
std::expected<Proof, std::string> make_proof(RandomSource& random) {
  auto verifier = random_token(random, verifier_bytes);
  if (!verifier) return std::unexpected("could not make a sign-in key: " + verifier.error());
  auto state = random_token(random, state_bytes);
  if (!state) return std::unexpected("could not make a sign-in key: " + state.error());
  // Must come before the return below, which moves the verifier's characters out; hashing
  // afterwards would take a moved-from string and give a challenge that matches nothing.
  std::string challenge = code_challenge(*verifier);
  return Proof{std::move(*verifier), std::move(*state), std::move(challenge)};
}

// Builds the address the browser opens. It carries the challenge and never the verifier, because
// an address can end up in browser history or in logs.
std::string authorize_url(const std::string& base, const std::string& redirect, const Proof& proof,
                          const std::string& provider) {
  // The array size has to follow the list: an eighth pair would not compile, but removing one
  // without lowering the 7 would leave an empty pair at the end.
  const std::array<QueryPair, 7> pairs{{
      {"client_id", CLIENT_ID},
      {"redirect_uri", redirect},
      {"response_type", "code"},
      {"code_challenge", proof.challenge},
      {"code_challenge_method", "S256"},
      {"state", proof.state},
      {"provider", provider},
  }};
  return with_query(base + "/oauth/authorize", pairs);
}

// The error first, then the state, then the code: an error page from the service says more than a state.
std::expected<std::string, std::string> code_of(const RedirectParams& back, const Proof& proof) {
  if (back.error) return std::unexpected(*back.error);
  // A missing state is refused just like a wrong one, so a return that leaves it out cannot skip
  // the check. Only past this point is the code looked at.
  if (!back.state || !same_secret(*back.state, proof.state)) {
    return std::unexpected("this sign-in did not start here — try again");
  }
  if (!back.code) return std::unexpected("the sign-in returned no authorization code");
  return *back.code;
}

// The service's own words for a refusal, or the start of its body. A service that quotes the verifier back
// must not put it in front of the user.
std::string refusal_text(const upload::HttpAnswer& answer, const std::string& verifier) {
  std::string text = detail::body_text(answer);
  // Runs before both the parsing and the cut below. Cutting first could leave half a verifier at
  // the end of the text, which this search would no longer match.
  upload::replace_all(text, verifier, "[verifier]");
  if (auto parsed = upload::parse_service_json(text, {})) {
    // The description wins when both members are present. If the chosen member gives no text, or
    // the body is not JSON at all, the start of the body is shown instead.
    const char* key = parsed->is_object() && parsed->contains("error_description") ? "error_description" : "error";
    if (auto said = detail::text_member(*parsed, key)) return *said;
  }
  return detail::first_code_points(text, quoted_body_points);
}

// Trades the one-time code for an access token. The redirect must be the very string given to
// authorize_url, since OAuth has the service compare the two; sign_in therefore builds it once and
// passes it to both.
std::expected<std::string, std::string> exchange_code(upload::HttpClient& client, const std::string& base,
                                                      const std::string& code, const Proof& proof,
                                                      const std::string& redirect, const std::string& device) {
  const std::array<QueryPair, 6> pairs{{
      {"grant_type", "authorization_code"},
      {"code", code},
      {"code_verifier", proof.verifier},
      {"client_id", CLIENT_ID},
      {"redirect_uri", redirect},
      {"device_name", device},
  }};
  std::string body = form_encode(pairs);
  // The span only views body, so body has to stay a named local that is alive and unchanged until
  // send returns.
  upload::HttpRequest request{upload::Method::Post, base + "/oauth/token",
                              {{"content-type", "application/x-www-form-urlencoded"}},
                              std::as_bytes(std::span(body))};
  auto answer = client.send(request);
  if (!answer) return std::unexpected("could not reach the server: " + upload::describe_http_error(answer.error()));
  if (!is_success(answer->status)) return std::unexpected(refusal_text(*answer, proof.verifier));
  auto parsed = upload::parse_service_json(detail::body_text(*answer), {});
  // An unreadable body and a body without a usable access_token share one message below, so the
  // parser's own text about an answer that may hold a token is not passed on.
  std::optional<std::string> token = parsed ? detail::text_member(*parsed, "access_token") : std::nullopt;
  if (!token) return std::unexpected("the server returned no access token");
  return std::move(*token);
}

// Asks the service whose token this is. The messages open with "signed in" because the token has
// already been granted by now; even so, a failure here makes sign_in return the error and no
// token.
std::expected<shell::Json, std::string> read_user(upload::HttpClient& client, const std::string& base,
                                                  const std::string& token) {
  constexpr std::string_view lead = "signed in, but could not read the account: ";
  upload::HttpRequest request{upload::Method::Get, base + "/v1/me", {{"authorization", "Bearer " + token}}, {}};
  auto answer = client.send(request);
  if (!answer) return std::unexpected(std::string(lead) + upload::describe_http_error(answer.error()));
  if (!is_success(answer->status)) {
    // Only the status is quoted, not the body: a 503 reads "signed in, but the server would not
    // say who: 503".
    return std::unexpected("signed in, but the server would not say who: " + std::to_string(answer->status));
  }
  // Checked before parsing, so a body that broke off in transit is reported as a transport failure
  // and not as bad JSON.
  if (answer->body_error) return std::unexpected(std::string(lead) + upload::describe_http_error(*answer->body_error));
  auto parsed = upload::parse_service_json(answer->body, upload::Secrets{{token}});
  if (!parsed) {
    // The parse failure is wrapped as an HttpError so that describe_http_error words it the same
    // way as the transport failures above.
    upload::HttpError unreadable{upload::HttpError::Kind::Other, {"error decoding response body", parsed.error()}};
    return std::unexpected(std::string(lead) + upload::describe_http_error(unreadable));
  }
  // The object check has to come first, as contains and the lookup below only make sense on an
  // object. What "user" holds is not examined; it is handed on as it came.
  if (!parsed->is_object() || !parsed->contains("user")) return std::unexpected("the server described no user");
  return (*parsed)["user"];
}

}  // namespace

upload::HttpSettings browser_flow_http() {
  upload::HttpSettings settings;
  settings.connect_timeout = std::chrono::milliseconds(0);
  settings.total_timeout = std::chrono::milliseconds(30'000);
  return settings;
}

// Runs the whole flow in a fixed order: listen, make the proof, send the browser out, check what
// came back, redeem the code, read the user. The first step that fails ends it with that step's
// text, and no later request is sent.
std::expected<shell::Json, std::string> sign_in(const SignInArgs& args, FlowEnv& env, const FlowOptions& options) {
  std::string base = detail::trim_base(args.api_base);
  // The listener comes first because the redirect address needs the port it really got, and so
  // that something is already listening when the browser is sent back.
  auto listener = bind_loopback(options.ports);
  if (!listener) return std::unexpected(listener.error());
  std::string redirect = detail::redirect_uri(listener->port());
  // A caller may supply its own random source, for instance to get repeatable values; a null
  // pointer selects the system's.
  auto proof = make_proof(options.random ? *options.random : system_random());
  if (!proof) return std::unexpected(proof.error());

  std::string url = authorize_url(base, redirect, *proof, args.provider);
  // The listener is given away here, which is why its port was read into redirect earlier; it must
  // not be used after this line.
  auto back = detail::browser_round_trip(env, std::move(*listener), url, sign_in_pages(), options,
                                         {.open_lead = "could not open a browser to sign in: ",
                                          .timed_out = "signing in timed out — try again"});
  if (!back) return std::unexpected(back.error());
  auto code = code_of(*back, *proof);
  if (!code) return std::unexpected(code.error());

  // One client serves both the token exchange and the user lookup.
  auto client = detail::flow_client(options);
  if (!client) return std::unexpected(client.error());
  auto token = exchange_code(*client, base, *code, *proof, redirect, args.device_name);
  if (!token) return std::unexpected(token.error());
  auto user = read_user(*client, base, *token);
  if (!user) return std::unexpected(user.error());

  shell::Json answer = shell::Json::object();
  answer["token"] = *token;
  answer["user"] = std::move(*user);
  answer["adopted"] = 0u;
  return answer;
}

}  // namespace ulvo::account
