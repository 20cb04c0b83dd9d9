/*
 * Checks the sign-in, token exchange and calendar routes of FakeService over real loopback HTTP,
 * mostly by comparing status, body and redirect with literal texts. The fixture owns one fake and
 * one client; a sign-in yields a code, the code buys a token, the token allows a calendar connect,
 * and that leads to a consent page that redirects to the receiver. The fake's log then shows what
 * it understood of each request. Codes and calendar flows are numbered from 1 in a newly started
 * fake, and many expectations write those numbers out, so an extra sign-in or connect in a test
 * shifts them.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/socket.h>
#include <sys/time.h>

#include <functional>
#include <regex>
#include <sstream>

#include "upload/testing/fake_service.hpp"
#include "upload/testing/socket_util.hpp"
#include "upload/tests/fake_peer.hpp"

namespace ulvo::upload::testing {
namespace {

// The pair from the PKCE standard's own example.
const std::string verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
// The base64url form of the verifier's SHA-256 hash, without padding. The two change together or
// no exchange succeeds.
const std::string challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// 22 characters, the length the fake insists on. Cases below replace its leading A, so it has to
// start with one.
const std::string state = "AAAAAAAAAAAAAAAAAAAAAA";
// A receiver's address as text only: nothing listens there and the fake never calls it.
const std::string callback = "http://127.0.0.1:41234/callback";
// The same address as `callback`, percent-encoded with upper-case escapes; a lower-case one is
// refused.
const std::string callback_encoded = "http%3A%2F%2F127.0.0.1%3A41234%2Fcallback";
// Form encoding writes the space as + and the two UTF-8 bytes of the middle dot as %C2%B7.
// Decoded, it must equal device_name, which the log is compared with.
const std::string device_form = "Desktop+%C2%B7+2026-01-05";
const std::string device_name = "Desktop \xC2\xB7 2026-01-05";
// The accepted query from which the refusal cases are cut. The order of the pairs matters to the
// fake. It is joined from the strings above at start-up, which works because the globals of one
// file are initialised in the order they are declared.
const std::string good_query = "client_id=ulvo-desktop&redirect_uri=" + callback_encoded +
                               "&response_type=code&code_challenge=" + challenge +
                               "&code_challenge_method=S256&state=" + state + "&provider=google";
const httplib::Headers form_type{{"Content-Type", "application/x-www-form-urlencoded"}};

// The token form as a form serializer writes it, for a code already in its form encoding.
std::string token_form(const std::string& code, const std::string& code_verifier = verifier) {
  // The code goes in untouched, so a caller can also pass one that is encoded wrongly or twice.
  // The order of the pairs is part of what the fake checks.
  return "grant_type=authorization_code&code=" + code + "&code_verifier=" + code_verifier +
         "&client_id=ulvo-desktop&redirect_uri=" + callback_encoded + "&device_name=" + device_form;
}

// `hint` is pasted in as JSON text: a text brings its own quotes, and 7 gives a number. The
// members stand in alphabetical order without spaces, since the fake refuses any other spelling.
std::string connect_body(const std::string& hint = "null") {
  return R"({"client_id":"ulvo-desktop","hint":)" + hint +
         R"(,"provider":"google","redirect_uri":"http://127.0.0.1:41234/callback"})";
}

// `text` with its first `from` replaced by `to`.
std::string with(std::string text, const std::string& from, const std::string& to) {
  // A `from` that is not found fails the test; otherwise a case would send the unchanged, valid
  // request and test nothing.
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from << " in " << text;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Requests written by hand and sent as they are, so that the fake's own checks are what is tested.
class FakeAccountRoutes : public ::testing::Test {
 protected:
  void SetUp() override { start(false); }
  void TearDown() override {
    peer.reset();
    if (fake) fake->stop();
  }
  // Replaces the running fake by a fresh one, usually on another port, with its code and flow
  // counters back at the start. The client goes before the service it points to. `front` is true
  // only for the rows whose action is a proxy's.
  void start(bool front) {
    peer.reset();
    if (fake) fake->stop();
    fake = FakeService::start({.front = front, .token = "issued-T"});
    ASSERT_TRUE(fake);
    peer = std::make_unique<FakePeer>(fake->url(), FakePeer::Paths::AsWritten);
  }

  // Gives the client's Result, so that a case can expect no answer at all; send is for requests
  // where a response is taken for granted.
  httplib::Result attempt(const std::string& method, const std::string& path, httplib::Headers headers = {},
                          const std::string& body = {}) {
    return peer->attempt(method, path, std::move(headers), body);
  }
  httplib::Response send(const std::string& method, const std::string& path, httplib::Headers headers = {},
                         const std::string& body = {}) {
    return peer->send(method, path, std::move(headers), body);
  }
  // A GET read off the socket as it came: cpp-httplib's client decodes a Location header, and how that header
  // is encoded is what a client's redirect receiver has to cope with.
  httplib::Response get(const std::string& path) {
    httplib::Response answer;
    std::string url = fake->url();
    int fd = connect_loopback(static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1))));
    EXPECT_GE(fd, 0);
    if (fd < 0) return answer;
    // If the server neither sends nor closes for five seconds, recv fails and the loop ends
    // instead of hanging the test.
    timeval limit{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // "Connection: close" makes the end of the stream mark the end of the answer, so the read loop
    // needs no Content-Length.
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    EXPECT_TRUE(send_all(fd, request.data(), request.size()));
    std::string raw;
    char buffer[4096];
    for (ssize_t n = 0; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      raw.append(buffer, static_cast<std::size_t>(n));
    }
    close_fd(fd);
    std::size_t head_end = raw.find("\r\n\r\n");
    EXPECT_TRUE(raw.starts_with("HTTP/1.1 ") && head_end != std::string::npos) << path << ": " << raw;
    if (!raw.starts_with("HTTP/1.1 ") || head_end == std::string::npos) return answer;
    // "HTTP/1.1 " takes nine characters, so in "HTTP/1.1 302 Found" the three digits start at
    // offset 9.
    answer.status = std::stoi(raw.substr(9, 3));
    answer.body = raw.substr(head_end + 4);
    std::istringstream head(raw.substr(0, head_end));
    std::string line;
    // Drops the status line, leaving only headers for the loop.
    std::getline(head, line);
    while (std::getline(head, line)) {
      // getline cuts at the line feed and leaves the carriage return, except on the last header,
      // whose line end was cut off with the blank line.
      if (line.ends_with('\r')) line.pop_back();
      // The first ": " separates name and value, so the colons inside a Location's address stay in
      // the value.
      std::size_t colon = line.find(": ");
      if (colon != std::string::npos) answer.headers.emplace(line.substr(0, colon), line.substr(colon + 2));
    }
    return answer;
  }
  httplib::Response authorize(const std::string& query = good_query) { return get("/oauth/authorize?" + query); }
  httplib::Response exchange(const std::string& form, httplib::Headers headers = form_type) {
    return send("POST", "/oauth/token", std::move(headers), form);
  }
  httplib::Response connect(const std::string& body, const std::string& type = "application/json",
                            const std::string& token = "issued-T") {
    httplib::Headers headers{{"Content-Type", type}};
    // An empty token means no authorization header at all, which is another case than a wrong
    // token.
    if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
    return send("POST", "/v1/calendars/connect", std::move(headers), body);
  }
  // A fresh code, in the form encoding a client gives it after decoding the redirect's query.
  std::string issue_code() {
    // The redirect carries code 1 as a%2Fb%2Bc~1. A client decodes that to a/b+c~1 and
    // form-encodes it again as a%2Fb%2Bc%7E1, because a form escapes the ~ that a query may leave
    // bare. Only the number is taken from the answer; the rest is fixed. Without a match the
    // result is empty and the test has already failed.
    auto answer = authorize();
    std::smatch found;
    std::string location = answer.get_header_value("Location");
    // `state` enters the pattern unescaped, which is right only while it has no characters special
    // to a regex.
    std::regex issued(R"(http://127\.0\.0\.1:41234/callback\?code=a%2Fb%2Bc~(\d+)&state=)" + state);
    EXPECT_EQ(answer.status, 302) << answer.body;
    EXPECT_TRUE(std::regex_match(location, found, issued)) << location;
    return found.empty() ? "" : "a%2Fb%2Bc%7E" + found[1].str();
  }
  // Finds the newest entry of a route by searching from the end, or null. The pointer leads into
  // `logged`, which the next call replaces, so finish with one entry before asking for another.
  const LogEntry* last(const std::string& route) {
    logged = fake->log();
    auto entry = std::find_if(logged.rbegin(), logged.rend(), [&](const LogEntry& e) { return e.route == route; });
    return entry == logged.rend() ? nullptr : &*entry;
  }

  std::unique_ptr<FakeService> fake;
  std::unique_ptr<FakePeer> peer;
  std::vector<LogEntry> logged;
};

// All rows run against one fake, so the code numbers keep rising; rows that need a valid code call
// issue_code instead of writing a number out.
TEST_F(FakeAccountRoutes, WrongRequestsAreRefused) {
  const std::string bad_form = R"({"error":"the token form is not encoded as a form"})";
  const std::string invalid_grant = R"({"error":"invalid_grant"})";
  const std::string invalid_request = R"({"error":"invalid_request"})";
  const std::string connect_shape =
      R"({"error":"the connect body is {client_id, hint, provider, redirect_uri}, sorted and compact"})";
  const std::string json_needed = R"({"error":"the body must be sent as application/json"})";
  const std::string unauthorized = R"({"error":"unauthorized"})";
  // An unreadable escape gets this answer too: %3G41234 breaks the pairs apart, whereas %3a41234
  // can be read but is spelled in the wrong case and gets the encoding message.
  const std::string order =
      "the sign-in query is client_id, redirect_uri, response_type, code_challenge, code_challenge_method, state "
      "and provider, in that order";
  const std::string not_encoded = "the sign-in query is not percent-encoded";
  // The rows pin the edges of the port, refusing 0, 65536 and 041234, and refuse localhost
  // although it names the same machine.
  const std::string not_callback = "the redirect_uri is not http://127.0.0.1:{port}/callback";
  // Returns a request to be sent later. The query is captured by value because the parameter is
  // gone by the time the loop runs the row.
  auto sign_in = [&](std::string query) { return [this, query] { return authorize(query); }; };
  // Only for a form known beforehand, such as the unknown code 999. A row that needs a live code
  // builds its form inside its own lambda, so that the code is issued when the row runs.
  auto token = [&](std::string form) { return [this, form] { return exchange(form); }; };

  // Rows are made by changing an accepted request in one respect. The padded challenge loses one
  // character and gains an encoded =, so it still decodes to 43 characters, and a state starting
  // with %2B still decodes to 22; only the character can be the reason. The code left as the
  // redirect carried it has %252F for %2F, so it decodes to a%2Fb%2Bc~ and its number, which was
  // never issued.
  struct Case {
    const char* what;
    std::function<httplib::Response()> request;
    int status;
    // The complete body. Several checks share status 400, so only the text shows which of them
    // refused the request.
    std::string body;
  } cases[] = {
      {"a sign-in without a query", [&] { return get("/oauth/authorize"); }, 400, order},
      {"sign-in pairs out of order",
       sign_in(with(with(good_query, "&state=" + state, ""), "&provider=google", "&provider=google&state=" + state)),
       400, order},
      {"a sign-in pair too many", sign_in(good_query + "&prompt=login"), 400, order},
      {"a sign-in pair missing", sign_in(with(good_query, "&provider=google", "")), 400, order},
      {"an unencoded / in redirect_uri", sign_in(with(good_query, "%2F%2F", "//")), 400, not_encoded},
      {"an unencoded : in redirect_uri", sign_in(with(good_query, "http%3A", "http:")), 400, not_encoded},
      {"a lower-case escape", sign_in(with(good_query, "%3A41234", "%3a41234")), 400, not_encoded},
      {"a broken escape", sign_in(with(good_query, "%3A41234", "%3G41234")), 400, order},
      {"another client", sign_in(with(good_query, "ulvo-desktop", "ulvo-web")), 400, "unknown client_id"},
      {"a redirect to localhost", sign_in(with(good_query, "127.0.0.1", "localhost")), 400, not_callback},
      {"a redirect over https", sign_in(with(good_query, "http%3A", "https%3A")), 400, not_callback},
      {"a redirect to port 0", sign_in(with(good_query, "%3A41234", "%3A0")), 400, not_callback},
      {"a redirect to port 65536", sign_in(with(good_query, "%3A41234", "%3A65536")), 400, not_callback},
      {"a redirect port with a leading zero", sign_in(with(good_query, "%3A41234", "%3A041234")), 400, not_callback},
      {"a redirect to another path", sign_in(with(good_query, "%2Fcallback", "%2Fcb")), 400, not_callback},
      {"an implicit grant", sign_in(with(good_query, "response_type=code", "response_type=token")), 400,
       "the response_type is not code"},
      {"a short challenge", sign_in(with(good_query, challenge, challenge.substr(1))), 400,
       "the code_challenge is not 43 base64url characters"},
      {"a padded challenge", sign_in(with(good_query, challenge, challenge.substr(1) + "%3D")), 400,
       "the code_challenge is not 43 base64url characters"},
      {"a plain challenge", sign_in(with(good_query, "=S256", "=plain")), 400,
       "the code_challenge_method is not S256"},
      {"a short state", sign_in(with(good_query, "state=" + state, "state=" + state.substr(1))), 400,
       "the state is not 22 base64url characters"},
      {"a state in standard base64", sign_in(with(good_query, "state=A", "state=%2B")), 400,
       "the state is not 22 base64url characters"},

      {"an authorization header on the exchange",
       [&] {
         // The token is the valid one and the form is good, so the mere presence of the header is
         // what gets refused.
         httplib::Headers headers = form_type;
         headers.emplace("authorization", "Bearer issued-T");
         return exchange(token_form(issue_code()), headers);
       },
       400, R"({"error":"the token request carries no authorization"})"},
      {"an exchange sent as JSON",
       [&] { return exchange(token_form(issue_code()), {{"Content-Type", "application/json"}}); }, 400,
       R"({"error":"the token request is sent as application/x-www-form-urlencoded"})"},
      {"an exchange with a charset",
       [&] {
         // The media type has to match exactly; even a harmless parameter after it is refused.
         return exchange(token_form(issue_code()),
                         {{"Content-Type", "application/x-www-form-urlencoded; charset=utf-8"}});
       },
       400, R"({"error":"the token request is sent as application/x-www-form-urlencoded"})"},
      {"a raw ~ in the token body", [&] { return exchange(with(token_form(issue_code()), "%7E", "~")); }, 400,
       bad_form},
      {"a space as %20 in the token body", [&] { return exchange(with(token_form(issue_code()), "+%C2", "%20%C2")); },
       400, bad_form},
      {"a lower-case escape in the token body",
       [&] { return exchange(with(token_form(issue_code()), "%C2%B7", "%c2%b7")); }, 400, bad_form},
      {"token pairs out of order",
       [&] {
         // Takes client_id out of the middle and puts it back after redirect_uri: the same six
         // pairs, only their order wrong.
         std::string form = token_form(issue_code());
         form = with(form, "client_id=ulvo-desktop&", "");
         return exchange(with(form, "&device_name", "&client_id=ulvo-desktop&device_name"));
       },
       400,
       R"({"error":"the token form is grant_type, code, code_verifier, client_id, redirect_uri and device_name"})"},
      {"another grant type",
       [&] { return exchange(with(token_form(issue_code()), "=authorization_code", "=refresh_token")); }, 400,
       invalid_request},
      {"another client on the exchange",
       [&] { return exchange(with(token_form(issue_code()), "ulvo-desktop", "ulvo-web")); }, 400, invalid_request},
      {"an unknown code", token(token_form("a%2Fb%2Bc%7E999")), 400, invalid_grant},
      {"a code left as the redirect carried it",
       [&] { return exchange(token_form(with(with(issue_code(), "%2F", "%252F"), "%2B", "%252B"))); }, 400,
       invalid_grant},
      {"a reused code",
       [&] {
         // The two requests are identical, so the second can fail only because the first spent the
         // code.
         std::string code = issue_code();
         EXPECT_EQ(exchange(token_form(code)).status, 200);
         return exchange(token_form(code));
       },
       400, invalid_grant},
      {"a wrong verifier", [&] { return exchange(token_form(issue_code(), with(verifier, "Xk", "Xj"))); }, 400,
       invalid_grant},
      {"the right verifier after a wrong one",
       [&] {
         // A failed attempt spends the code as well: after one wrong verifier, even the right one
         // gets invalid_grant. The altered verifier keeps its length.
         std::string code = issue_code();
         EXPECT_EQ(exchange(token_form(code, with(verifier, "Xk", "Xj"))).status, 400);
         return exchange(token_form(code));
       },
       400, invalid_grant},
      {"another redirect_uri on the exchange",
       [&] { return exchange(with(token_form(issue_code()), "%3A41234", "%3A41235")); }, 400, invalid_grant},

      {"a connect without a token", [&] { return connect(connect_body(), "application/json", ""); }, 401, unauthorized},
      {"a connect with an unknown token", [&] { return connect(connect_body(), "application/json", "T"); }, 401,
       unauthorized},
      {"a connect body with spaces", [&] { return connect(with(connect_body(), "\"hint\":", "\"hint\": ")); }, 400,
       connect_shape},
      {"a connect sent as a form", [&] { return connect(connect_body(), "application/x-www-form-urlencoded"); }, 400,
       json_needed},
      {"a connect with a charset", [&] { return connect(connect_body(), "application/json; charset=utf-8"); }, 400,
       json_needed},
      {"a connect body unsorted",
       [&] {
         // The same members and values as connect_body, with provider moved to the front.
         return connect(R"({"provider":"google","client_id":"ulvo-desktop","hint":null,)"
                        R"("redirect_uri":"http://127.0.0.1:41234/callback"})");
       },
       400, connect_shape},
      {"a connect body without its hint", [&] { return connect(with(connect_body(), "\"hint\":null,", "")); }, 400,
       connect_shape},
      {"a connect body with a member too many", [&] { return connect(with(connect_body(), "{", R"({"a":1,)")); }, 400,
       connect_shape},
      {"a hint that is a number", [&] { return connect(connect_body("7")); }, 400, connect_shape},
      {"a connect for another client", [&] { return connect(with(connect_body(), "ulvo-desktop", "ulvo-web")); }, 400,
       connect_shape},
      {"a connect not JSON", [&] { return connect("client_id=ulvo-desktop"); }, 400,
       R"({"error":"the connect body is JSON"})"},
      {"a connect redirect to localhost", [&] { return connect(with(connect_body(), "127.0.0.1", "localhost")); }, 400,
       R"({"error":"the redirect_uri is not http://127.0.0.1:{port}/callback"})"},

      {"an unknown calendar flow", [&] { return get("/calendar/consent?flow=9"); }, 404,
       "no such calendar flow"},
      {"a consent page without a flow", [&] { return get("/calendar/consent"); }, 400,
       "the consent page takes flow={n}"},
      {"a flow number with a leading zero", [&] { return get("/calendar/consent?flow=01"); }, 400,
       "the consent page takes flow={n}"},

      // The sign-in paths take no token, so a wrong one is answered for what it is.
      {"an unknown sign-in path", [&] { return get("/oauth/elsewhere"); }, 404,
       R"({"error":"no such resource"})"},
      {"an exchange by GET", [&] { return get("/oauth/token"); }, 405, R"({"error":"method not allowed"})"},
  };
  for (const Case& c : cases) {
    auto answer = c.request();
    EXPECT_EQ(answer.status, c.status) << c.what;
    EXPECT_EQ(answer.body, c.body) << c.what;
    // A refusal is answered in place: it carries no redirect, even when the redirect_uri itself
    // was fine.
    EXPECT_TRUE(answer.get_header_value("Location").empty()) << c.what;
  }
}

// Follows one accepted sign-in to a token that works on /v1/me, then checks how the log recorded
// it, first through the C++ entries and then as JSON.
TEST_F(FakeAccountRoutes, SignInGivesACodeThatBuysTheConfiguredToken) {
  auto redirected = authorize();
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.get_header_value("Location"), callback + "?code=a%2Fb%2Bc~1&state=" + state);

  // Code 1 can be written out because this fake has issued no other. The redirect's bare ~ and the
  // form's %7E stand for the same character.
  auto issued = exchange(token_form("a%2Fb%2Bc%7E1"));
  EXPECT_EQ(issued.status, 200);
  EXPECT_EQ(issued.body, R"({"access_token":"issued-T","token_type":"bearer"})");
  EXPECT_EQ(issued.get_header_value("Content-Type"), "application/json");
  auto me = send("GET", "/v1/me", {{"authorization", "Bearer issued-T"}});
  EXPECT_EQ(me.status, 200);
  EXPECT_EQ(me.body, R"({"user":{"id":"u-fake","name":"Fake User","email":"fake@example.test"}})");

  // Entries hold decoded values: the redirect_uri appears as plain text and its port also as a
  // number. Fields a route does not have stay unset, so the sign-in has no device name and the
  // exchange no provider.
  const LogEntry* sign_in = last("authorize");
  ASSERT_TRUE(sign_in);
  EXPECT_EQ(sign_in->status, 302);
  EXPECT_EQ(sign_in->provider, "google");
  EXPECT_EQ(sign_in->redirect_port, 41234);
  EXPECT_FALSE(sign_in->device_name);
  ASSERT_EQ(sign_in->query.size(), 7u);
  EXPECT_EQ(sign_in->query[1], (std::pair<std::string, std::string>{"redirect_uri", callback}));
  const LogEntry* exchanged = last("token");
  ASSERT_TRUE(exchanged);
  EXPECT_EQ(exchanged->status, 200);
  EXPECT_EQ(exchanged->device_name, device_name);
  EXPECT_EQ(exchanged->redirect_port, 41234);
  EXPECT_FALSE(exchanged->provider);

  nlohmann::json log = fake->log_json();
  // The sign-in, the exchange and /v1/me, in order of arrival. The last has none of the account
  // members, and they must be left out, not written as null.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["provider"], "google");
  EXPECT_FALSE(log[0].contains("deviceName"));
  EXPECT_EQ(log[1]["deviceName"], device_name);
  EXPECT_EQ(log[1]["redirectPort"], 41234);
  for (const char* key : {"provider", "deviceName", "hint", "redirectPort"}) EXPECT_FALSE(log[2].contains(key)) << key;
}

// The rows share one fake and depend on their order: the third expects the return query that the
// second configured.
TEST_F(FakeAccountRoutes, ConnectGivesAConsentPageThatReturnsToTheReceiver) {
  struct Case {
    std::string hint;  // as JSON
    // What the log must hold for `hint`: a null stays a null and an empty text stays an empty
    // text.
    nlohmann::json logged;
    std::string return_query;  // configured before the consent page; empty: the default
    std::string location_query;
  } cases[] = {
      {"null", nullptr, "", "calendar_claim=abc&calendar_account=x"},
      {R"("work@example.test")", "work@example.test", "calendar_claim=z%2Fz", "calendar_claim=z%2Fz"},
      {R"("")", "", "", "calendar_claim=z%2Fz"},  // a configured return stays until the next configuration
  };
  // Counts in step with the fake, which numbers its flows from 1. Each row must make exactly one
  // successful connect or the expected links no longer fit.
  int flow = 0;
  for (const Case& c : cases) {
    if (!c.return_query.empty()) {
      auto configured = send("POST", "/_fake/config", {},
                             nlohmann::json{{"account", {{"return_query", c.return_query}}}}.dump());
      ASSERT_EQ(configured.status, 200) << configured.body;
    }
    auto connected = connect(connect_body(c.hint));
    ASSERT_EQ(connected.status, 200) << c.hint << ": " << connected.body;
    std::string consent = fake->url() + "/calendar/consent?flow=" + std::to_string(++flow);
    // The page's address is absolute and built on the fake's own URL, so it changes with every
    // start.
    EXPECT_EQ(connected.body, nlohmann::json({{"url", consent}}).dump()) << c.hint;
    const LogEntry* asked = last("calendar-connect");
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->provider, "google") << c.hint;
    EXPECT_EQ(asked->hint, c.logged) << c.hint;
    EXPECT_EQ(asked->redirect_port, 41234) << c.hint;

    // get takes a path, so the scheme, host and port are cut off: only "/calendar/consent?flow=1"
    // is left for the first row.
    auto page = get(consent.substr(fake->url().size()));
    EXPECT_EQ(page.status, 302) << c.hint;
    EXPECT_EQ(page.get_header_value("Location"), callback + "?" + c.location_query) << c.hint;
    const LogEntry* shown = last("calendar-consent");
    ASSERT_TRUE(shown);
    // The hint is logged with the connect call only, while the port, which the page's request does
    // not carry, comes from the flow it names.
    EXPECT_FALSE(shown->hint);
    EXPECT_EQ(shown->redirect_port, 41234);
  }
  // A null hint, a text hint and none at all stay apart in the log's JSON.
  nlohmann::json log = fake->log_json();
  // Connect and consent entries alternate, two for each of the three rows. The call to
  // /_fake/config adds none, or the list would be longer.
  std::vector<nlohmann::json> hints;
  for (const auto& entry : log) hints.push_back(entry.contains("hint") ? entry["hint"] : nlohmann::json("(none)"));
  EXPECT_EQ(nlohmann::json(hints),
            nlohmann::json::parse(R"j([null,"(none)","work@example.test","(none)","","(none)"])j"));

  // Flow 1 existed until now, so the 404 shows that a reset forgets the flows.
  ASSERT_EQ(send("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(get("/calendar/consent?flow=1").status, 404);
}

TEST_F(FakeAccountRoutes, EachAuthorizeModeAnswersItsWay) {
  // A raw query is sent as configured with every {state} filled in; left empty, it still leaves
  // the callback's "?". The wrong state differs in its first letter only, so it keeps a valid
  // length and alphabet.
  struct Case {
    std::string mode;
    int status;
    std::string location_query;  // after the callback's "?"; empty: no redirect
    // Whether code 1 can be spent afterwards. The raw row's code=zz does not count: it is only
    // text in the redirect and was never issued.
    bool code_sent;
  } cases[] = {
      {"ok", 302, "code=a%2Fb%2Bc~1&state=" + state, true},
      {"error", 302, "error=access_denied&error_description=User+cancelled", false},
      {"raw:code=zz&state={state}&again={state}", 302, "code=zz&state=" + state + "&again=" + state, false},
      {"raw:", 302, "", false},
      {"wrong-state", 302, "code=a%2Fb%2Bc~1&state=B" + state.substr(1), true},
      {"no-code", 302, "state=" + state, false},
      {"stay", 200, "", false},
  };
  for (const Case& c : cases) {
    // A fresh fake for each row makes its first code number 1. The refused request before the real
    // one uses up no number, or the expected ~1 would not match.
    start(false);
    auto configured = send("POST", "/_fake/config", {}, nlohmann::json{{"account", {{"authorize", c.mode}}}}.dump());
    ASSERT_EQ(configured.status, 200) << c.mode << ": " << configured.body;
    // A wrong request is refused before the mode has any say.
    EXPECT_EQ(authorize(with(good_query, "=S256", "=plain")).status, 400) << c.mode;

    auto answer = authorize();
    EXPECT_EQ(answer.status, c.status) << c.mode;
    if (c.status == 302) {
      EXPECT_EQ(answer.get_header_value("Location"), callback + "?" + c.location_query) << c.mode;
    } else {
      // "stay" leaves the browser on an HTML page, so the receiver hears nothing and there must be
      // no Location header at all, not just an empty one.
      EXPECT_FALSE(answer.has_header("Location")) << c.mode;
      EXPECT_EQ(answer.get_header_value("Content-Type"), "text/html") << c.mode;
      EXPECT_TRUE(answer.body.starts_with("<!doctype html>")) << c.mode;
    }
    // A code that went out was remembered; where none went out, the first one is still to come.
    EXPECT_EQ(exchange(token_form("a%2Fb%2Bc%7E1")).status, c.code_sent ? 200 : 400) << c.mode;
  }

  // Set in process the same way, and put back by a reset.
  fake->configure({.account = {.authorize = FakeAccountConfig::Authorize::Raw, .raw_query = "x={state}"}});
  // In the struct the mode and its text are separate members; over HTTP the same setting would be
  // the one text "raw:x={state}".
  EXPECT_EQ(authorize().get_header_value("Location"), callback + "?x=" + state);
  ASSERT_EQ(send("POST", "/_fake/reset").status, 200);
  EXPECT_EQ(authorize().get_header_value("Location"), callback + "?code=a%2Fb%2Bc~1&state=" + state);
}

// One fake serves all rows: each refusal must leave the default in place, so no restart is needed
// between them.
TEST_F(FakeAccountRoutes, AMalformedAccountConfigurationChangesNothing) {
  struct Case {
    // nlohmann::json turns a brace list made up of pairs that start with a text into an object;
    // the first row's bare "ok" stays a text, which is its mistake.
    nlohmann::json account;
    std::string error;
  } cases[] = {
      {"ok", "the account configuration is an object"},
      {{{"authorize", "maybe"}}, "unknown authorize mode maybe"},
      {{{"authorize", 3}}, "the account configuration's authorize is a text"},
      {{{"return_query", nullptr}}, "the account configuration's return_query is a text"},
      {{{"authorize", "error"}, {"prompt", "login"}}, "the account configuration has no member prompt"},
  };
  for (const Case& c : cases) {
    auto refused = send("POST", "/_fake/config", {}, nlohmann::json{{"account", c.account}}.dump());
    EXPECT_EQ(refused.status, 400) << c.account.dump();
    EXPECT_EQ(refused.body, nlohmann::json({{"error", c.error}}).dump()) << c.account.dump();
    // Matters most for the last row, where a valid authorize stands beside an unknown member: the
    // good half must not be applied either.
    EXPECT_EQ(fake->config().account.authorize, FakeAccountConfig::Authorize::Ok) << c.account.dump();
  }
}

// Sets a fault on one named route per row, sends a request that meets it, and then tests whether
// the route itself ran.
TEST_F(FakeAccountRoutes, RulesFindTheAccountRoutesByName) {
  struct Case {
    const char* what;
    bool front;
    std::string route;
    // The Fake actions are carried out by the service. The Proxy ones act on the connection in
    // front of it and go with `front` set to true.
    FaultAction action;
    std::function<httplib::Result()> request;
    int status;  // 0: no answer at all
    std::string body;
    // Runs after the rules are gone and shows how far the request got. After the plain 503 code 1
    // still buys a token; after FakeAfter it is spent, since the route ran before its answer was
    // replaced. The proxy's raw reply leaves no log entry, and its cut after 0 bytes leaves the
    // code unspent.
    std::function<void()> afterwards = [] {};
    std::string location = "";  // of the answer
  } cases[] = {
      {"a status on the exchange", false, "token", FakeStatus{503, "down"},
       [&] { return attempt("POST", "/oauth/token", form_type, token_form(issue_code())); }, 503, "down",
       // Stood in for the route: the code was not spent.
       [&] { EXPECT_EQ(exchange(token_form("a%2Fb%2Bc%7E1")).status, 200); }},
      {"a status once the exchange ran", false, "token", FakeAfter{FakeStatus{502, "late"}},
       [&] { return attempt("POST", "/oauth/token", form_type, token_form(issue_code())); }, 502, "late",
       [&] { EXPECT_EQ(exchange(token_form("a%2Fb%2Bc%7E1")).body, R"({"error":"invalid_grant"})"); }},
      {"a redirect of the rule's own", false, "authorize",
       FakeStatus{302, "", {{"Location", callback + "?error=server_error"}}},
       [&] { return attempt("GET", "/oauth/authorize?" + good_query); }, 302, "", [] {},
       callback + "?error=server_error"},
      {"a handler on the connect call", false, "calendar-connect",
       FakeCustom{[](const LogEntry& request, const std::string& body) {
         // The request carries no token and only "{}", which the route would refuse; getting 500
         // and the length 2 shows that the handler answered in its place.
         return FakeStatus{500, request.route + " got " + std::to_string(body.size())};
       }},
       [&] { return attempt("POST", "/v1/calendars/connect", {{"Content-Type", "application/json"}}, "{}"); }, 500,
       "calendar-connect got 2"},
      {"a broken consent answer", false, "calendar-consent", FakeBreakBody{200, 50, 5},
       [&] { return attempt("GET", "/calendar/consent?flow=1"); }, 200, "xxxxx"},
      {"a delay before the exchange", false, "token", FakeDelay{std::chrono::milliseconds(20)},
       [&] { return attempt("POST", "/oauth/token", form_type, token_form(issue_code())); }, 200,
       R"({"access_token":"issued-T","token_type":"bearer"})"},
      {"a raw reply from the proxy", true, "authorize",
       ProxyRawReply{"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 3\r\n\r\nbad"},
       [&] { return attempt("GET", "/oauth/authorize?" + good_query); }, 502, "bad",
       [&] { EXPECT_FALSE(last("authorize")); }},
      {"a cut at the proxy", true, "token", ProxyCut{0, true},
       [&] { return attempt("POST", "/oauth/token", form_type, token_form(issue_code())); }, 0, "",
       [&] { EXPECT_EQ(exchange(token_form("a%2Fb%2Bc%7E1")).status, 200); }},
  };
  for (const Case& c : cases) {
    start(c.front);
    // The rule names one route and fires at every match. That is why issue_code still works while
    // a rule on "token" is armed: its request goes to "authorize".
    fake->add_rule({"", c.route, "", Fire::Every, 1, c.action});
    auto answer = c.request();
    if (c.status == 0) {
      EXPECT_FALSE(answer) << c.what << ": answered " << answer->status;
    } else if (!answer) {
      // A broken body is the client's error; the status it read is in the log.
      EXPECT_TRUE(std::holds_alternative<FakeBreakBody>(c.action))
          << c.what << ": " << httplib::to_string(answer.error());
      // The client hands over no response in this branch, so the row's body is not compared; the
      // log shows that the fake did answer with the expected status.
      const LogEntry* entry = last(c.route);
      ASSERT_TRUE(entry) << c.what;
      EXPECT_EQ(entry->status, c.status) << c.what;
    } else {
      EXPECT_EQ(answer->status, c.status) << c.what;
      EXPECT_EQ(answer->body, c.body) << c.what;
      EXPECT_EQ(answer->get_header_value("Location"), c.location) << c.what;
    }
    // Cleared first, or the exchange in `afterwards` would run into the same rule again.
    fake->clear_rules();
    c.afterwards();
  }
}

}  // namespace
}  // namespace ulvo::upload::testing
