#pragma once
// A stand-in for the service's recording audio endpoints on 127.0.0.1, strict enough to catch client mistakes.
// It stores every byte it accepted, logs every request, and carries out fault rules. For the pages it also
// answers /v1/me for its own and seeded accounts, takes diagnostics on /v1/diag, keeps the meetings of
// /v1/recordings with their playback audio on /media/ and the pages of their public links on /s/, and the people
// of /v1/people, serves each token's calendars (FakeCalendar) and account settings (FakeSettings), takes problem
// reports on /v1/feedback, and speaks CORS to loopback origins.
// For the desktop program it plays the service's side of signing in and of connecting a calendar.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "upload/testing/fake_account.hpp"
#include "upload/testing/fake_calendar.hpp"
#include "upload/testing/fake_meetings.hpp"
#include "upload/testing/fake_query.hpp"
#include "upload/testing/fake_settings.hpp"
#include "upload/testing/fault_proxy.hpp"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ulvo::upload::testing {

struct LogEntry {
  std::uint64_t seq = 0;
  std::string method;
  std::string target;  // raw, as sent
  std::string route;   // empty for control and unknown paths
  std::string id;
  Pairs query;         // decoded where the route reads a strict query, else raw
  Pairs headers;       // as received (the server's order, names as sent)
  std::size_t body_length = 0;  // of a multipart body: its parts' bytes, which the SHA-256 is taken over too
  std::string body_sha256;
  std::optional<std::string> body;  // on /v1/ routes: the first 4,096 bytes, as UTF-8 text; none for multipart
  // A multipart/form-data body's parts in order, [{name, filename, type, length}]; absent for any other body.
  std::optional<nlohmann::json> parts;
  int status = 0;      // what the client was answered; 0: no answer
  std::chrono::system_clock::time_point arrived;
  std::chrono::system_clock::time_point answered;
  int peer_port = 0;
  // What the account routes read from a request they could decode; absent elsewhere.
  std::optional<std::string> provider;
  std::optional<std::string> device_name;
  std::optional<nlohmann::json> hint;  // a text or null, as the connect call sent it
  int redirect_port = 0;               // of the redirect_uri; 0: none
};

// Actions the fake carries out itself.
struct FakeStatus {
  int code = 200;
  std::string body{};
  Pairs headers{};     // a 302 takes its Location here
  std::string latch{};  // when set, the answer waits until the latch is released (at most 30 s)
};
struct FakeDelay {
  std::chrono::milliseconds ms{0};
};
struct FakeHold {
  std::string latch;  // until released; gives up after 30 s
};
struct FakeBreakBody {
  int status = 200;
  std::size_t announced = 0;  // Content-Length announced
  std::size_t sent = 0;       // bytes actually sent before the connection breaks
};
struct FakeDropUpload {};     // forget the recording's open multipart uploads, then answer as usual
struct FakeCustom {           // in process only
  std::function<FakeStatus(const LogEntry& request, const std::string& body)> handler;
};
struct FakeNoAnswer {};       // the body is read, then the connection closes (FIN) before any byte of an answer
// The route runs first and stores what it accepts; then `then` replaces its answer (FakeStatus, FakeCustom),
// breaks it (FakeBreakBody), gives none (FakeNoAnswer), or holds it back (FakeDelay, FakeHold). So a client can
// be told of a failure, or of nothing, for data the service keeps. JSON: {"kind":"after","then":{action}}.
using AfterAction = std::variant<FakeStatus, FakeCustom, FakeBreakBody, FakeNoAnswer, FakeDelay, FakeHold>;
struct FakeAfter {
  AfterAction then;
};
// Every action but FakeAfter acts before the route: those that answer (FakeStatus, FakeBreakBody, FakeCustom,
// FakeNoAnswer) stand in for it, and it stores nothing. The Proxy* actions go to the front proxy.
using FaultAction = std::variant<FakeStatus, FakeDelay, FakeHold, FakeBreakBody, FakeDropUpload, FakeCustom,
                                 FakeNoAnswer, FakeAfter, ProxyCut, ProxyStall, ProxyThrottle, ProxyLink,
                                 ProxyRawReply>;

struct FaultRule {
  std::string method;        // empty: any
  std::string route;         // a route name; empty: any
  std::string path_pattern;  // an ECMAScript regex searched in the raw target; empty: any
  Fire fire = Fire::Every;
  std::uint32_t n = 1;
  FaultAction action;
};

struct FakeConfig {
  std::uint64_t max_chunk = 0;         // `max` of the held answer; 0: no figure and no limit
  std::uint64_t single_put_limit = 0;  // 413 above this for a whole-file PUT; 0: none
  std::uint64_t part_size = 8 * 1024 * 1024;
  enum class TotalParts { Computed, Number, Absent, Null } total_parts = TotalParts::Computed;
  std::uint32_t total_parts_number = 0;
  std::string answer = R"({"status":"uploaded","error":null})";
  std::string pieces_conflict_body{};
  FakeAccountConfig account{};
  MeetingsMode meetings = MeetingsMode::Open;
  std::size_t link_url_length = 0;  // the length of a new link's address in bytes; 0: the fake's own
};

// A token the fake accepts, with what /v1/me answers for it: {"user": user} followed by the members of `me`.
struct FakeAccount {
  nlohmann::ordered_json user;
  nlohmann::ordered_json me = nlohmann::ordered_json::object();
};

// PEM files for HTTPS.
struct FakeTls {
  std::filesystem::path certificate;
  std::filesystem::path key;
};

struct StoredAudio {
  std::string bytes;
  std::string content_type;
  Pairs query;
};

// The token of an "Authorization: Bearer …" header, or nothing without one.
std::optional<std::string> bearer_token(const httplib::Request& req);
// A JSON body must say so, exactly as the product labels it: another type or a charset parameter is a mistake.
bool is_json_body(const httplib::Request& req);

class FakeService {
 public:
  struct Options {
    bool front = false;  // a FaultProxy in front; the fake then closes each connection after one request
    std::string token = "T";
    // The user /v1/me gives for `token`.
    nlohmann::ordered_json user = {{"id", "u-fake"}, {"name", "Fake User"}, {"email", "fake@example.test"}};
    // Serve HTTPS with this certificate; url() is then https. Not with `front`, whose proxy reads request
    // lines: a FaultProxy started on own_port() is a TLS fake's CONNECT proxy instead.
    std::optional<FakeTls> tls = std::nullopt;
  };

  static std::unique_ptr<FakeService> start(Options options);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;
  void stop();

  // The address clients use: the proxy's when fronted.
  std::string url() const;
  std::uint16_t own_port() const { return port_; }
  FaultProxy* proxy() { return proxy_.get(); }

  void configure(FakeConfig config);
  FakeConfig config() const;
  void add_rule(FaultRule rule);
  void clear_rules();
  void release(const std::string& latch);
  // Seeds an account with its organisation and devices; a token seeded again takes the newer account, and one
  // that had ended is live again.
  void add_account(const std::string& token, FakeAccount account, SettingsSeed settings = {});
  // Forgets data, log, rules, latches, configuration, seeded accounts (with the reminders, organisations,
  // devices and ended tokens of the settings), diagnostics, problem reports, sign-in codes, calendar flows,
  // meetings and the calendars' data.
  void reset();

  std::vector<LogEntry> log() const;
  std::optional<StoredAudio> audio(const std::string& id, std::uint32_t piece) const;
  std::optional<std::string> stream(const std::string& id, std::uint32_t stream) const;
  // The diagnostics bodies /v1/diag accepted, in arrival order.
  std::vector<nlohmann::ordered_json> diagnostics() const;

  // The JSON forms of the control endpoints.
  std::expected<void, std::string> configure_json(const nlohmann::json& config);
  std::expected<void, std::string> add_rules_json(const nlohmann::json& rules);
  // [{token, user, me?, org?, sessions?}]: all of them or, when one is malformed, none.
  std::expected<void, std::string> add_accounts_json(const nlohmann::ordered_json& accounts);
  nlohmann::json log_json() const;
  // The JSON bodies the route `name` received, parsed, in arrival order, whatever it answered: read from the
  // log, so a body longer than the log keeps, an empty one or one that is not JSON is left out. None for a name
  // no route has.
  std::optional<nlohmann::ordered_json> bodies_json(std::string_view name) const;

 private:
  struct Upload {
    std::string id;
    std::uint32_t piece = 0;
    std::uint64_t total = 0;
    std::uint64_t part_size = 0;
    std::uint32_t total_parts = 0;
    std::map<std::uint32_t, std::string> parts;
    bool open = true;
  };
  struct Grant {  // what a sign-in code was issued for
    std::string challenge;
    std::string state;
    std::string redirect_uri;
  };
  struct Armed {
    FaultRule rule;
    std::uint32_t matches = 0;
  };
  struct Reply {
    Reply(int status_code = 200, std::string text = {}, std::string type = "application/json", Pairs extra = {})
        : status(status_code), body(std::move(text)), content_type(std::move(type)), headers(std::move(extra)) {}
    int status;
    std::string body;
    std::string content_type;
    Pairs headers;
    std::optional<FakeBreakBody> broken;
    bool unanswered = false;  // the connection closes before a byte of the answer
  };

  FakeService() = default;
  // `parts` holds a multipart/form-data body, read part by part; `body` is then empty.
  void handle(const httplib::Request& req, httplib::Response& res, std::string body, const std::string& sha,
              std::optional<std::vector<FormPart>> parts = std::nullopt);
  Reply control(const std::string& method, const std::string& target, const std::string& body);
  Reply service(LogEntry& entry, const RouteMatch& route, const httplib::Request& req,
                const std::string& body);
  std::optional<FaultAction> fire_rule(const std::string& method, const std::string& route,
                                       const std::string& target);
  bool wait_latch(const std::string& latch);
  void store_audio(const std::string& id, std::uint32_t piece, StoredAudio audio);
  std::uint64_t stored_bytes_locked() const;
  void add_proxy_rule(const FaultRule& rule);
  std::optional<FakeAccount> account_for(const httplib::Request& req) const;
  std::string caller_of(const httplib::Request& req) const;  // the owner of the meetings the bearer's user makes
  Viewer viewer_of(const httplib::Request& req) const;       // that user with the teams of the seeded accounts
  Reply meeting_route(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply calendar_route(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply calendar_control(const std::string& method, const std::string& body);  // /_fake/calendar
  Reply settings_route(const RouteMatch& route, const httplib::Request& req, const std::string& body,
                       const std::optional<std::vector<FormPart>>& parts);

  Reply me(const httplib::Request& req) const;
  Reply diag(const httplib::Request& req, const std::string& body);

  Reply account_route(LogEntry& entry, const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply authorize(LogEntry& entry, const RouteMatch& route);
  Reply token(LogEntry& entry, const httplib::Request& req, const std::string& body);
  Reply calendar_connect(LogEntry& entry, const httplib::Request& req, const std::string& body);
  Reply calendar_consent(LogEntry& entry, const RouteMatch& route);

  Reply chunks_open(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply chunk_put(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply join(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply audio_put(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply mp_begin(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply mp_part(const RouteMatch& route, const std::string& body);
  Reply mp_complete(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply pieces(const RouteMatch& route, const httplib::Request& req, const std::string& body);
  Reply chunks_delete(const RouteMatch& route, const std::string& body);

  Options options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread listener_;
  std::uint16_t port_ = 0;
  std::unique_ptr<FaultProxy> proxy_;

  mutable std::mutex mutex_;
  std::condition_variable latch_changed_;
  bool stopping_ = false;
  FakeConfig config_;
  std::vector<Armed> rules_;
  std::set<std::string> released_;
  std::uint64_t next_seq_ = 1;
  std::uint64_t next_upload_ = 1;
  std::vector<LogEntry> log_;
  std::map<std::pair<std::string, std::uint32_t>, StoredAudio> audio_;
  std::map<std::string, std::map<std::uint32_t, std::vector<std::string>>> streams_;
  std::map<std::string, Upload> uploads_;
  FakeMeetings meetings_;
  FakeCalendar calendar_;
  FakeSettings settings_;
  std::optional<std::string> landed_;  // the id whose whole audio the running route stored, for its meeting
  std::map<std::string, FakeAccount> accounts_;
  std::vector<nlohmann::ordered_json> diagnostics_;
  std::map<std::string, Grant> grants_;  // by code, until its first use
  std::uint64_t next_code_ = 1;
  std::map<std::uint64_t, std::string> flows_;  // a calendar flow's redirect_uri, by its number
  std::uint64_t next_flow_ = 1;
};

}  // namespace ulvo::upload::testing
