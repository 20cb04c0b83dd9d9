/*
 * Runs an HTTP or HTTPS server on the loopback address that plays the upload service, with its
 * storage in memory, a request log and faults on demand. The handlers set up in start drain and
 * hash a body, then handle routes the request, checks the sign-in, lets fire_rule pick a fault and
 * otherwise calls the route's own method. Faults that act on the connection itself go to an
 * optional proxy in front. mutex_ guards the configuration, rules, stores and log; service holds
 * it while the upload routes run, so these must not lock it again.
 */
#include "upload/testing/fake_service.hpp"

#include <httplib.h>
#include <openssl/evp.h>

#include <regex>

#include "ulvo/text/lossy_utf8.hpp"
#include "upload/testing/fake_cors.hpp"
#include "upload/testing/socket_util.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;
constexpr std::size_t max_log_entries = 10000;
constexpr std::size_t max_request_body = 256u * 1024 * 1024;
constexpr std::uint64_t max_stored_bytes = 1024ull * 1024 * 1024;
// The longest a request waits on a latch, so that a test which forgets to release one gets its
// answer late rather than never.
constexpr auto hold_limit = std::chrono::seconds(30);

// Takes a body block by block. hex ends the digest, so it is called once, after the last update.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  void update(const char* data, std::size_t size) { EVP_DigestUpdate(ctx_, data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // The high half of the byte goes first: 0xA7 is written "a7".
      out.push_back(digits[digest[i] >> 4]);
      out.push_back(digits[digest[i] & 15]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

std::string join_strings(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) out += part;
  return out;
}

// Turns a parse error into none, so that the routes can answer 400 instead of letting the
// exception leave the handler.
std::optional<nlohmann::json> parse_plain(const std::string& body) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A body equal byte for byte to the compact, key-sorted form of an object with exactly these keys.
bool is_canonical(const std::string& body, const nlohmann::json& parsed, std::initializer_list<const char*> keys) {
  // An equal count together with every key present leaves no room for an extra key.
  if (!parsed.is_object() || parsed.size() != keys.size()) return false;
  for (const char* key : keys) {
    if (!parsed.contains(key)) return false;
  }
  // nlohmann::json keeps its keys sorted and dumps without blanks, so another key order, a
  // repeated key or added white space makes the texts differ: {"count": 2} is refused, {"count":2}
  // passes.
  return parsed.dump() == body;
}

// The type test refuses -1 and also 2.0, which parses as a floating-point number; the range test
// then makes the later get<std::uint32_t>() lossless.
bool is_u32(const nlohmann::json& value) {
  return value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull;
}

// A missing header and an empty one look the same here; a route that must tell them apart asks
// has_header.
std::string header(const httplib::Request& req, const char* name) {
  return req.has_header(name) ? req.get_header_value(name) : std::string();
}

constexpr const char* json_type_needed = R"({"error":"the body must be sent as application/json"})";

// Piece from a query that is absent (0) or exactly piece=n with n >= 1.
std::optional<std::uint32_t> piece_query(const RouteMatch& route) {
  if (!route.has_query) return 0u;
  Pairs pairs = split_query(route.raw_query);
  if (pairs.size() != 1 || pairs[0].first != "piece") return std::nullopt;
  auto n = plain_u32(pairs[0].second);
  // Zero is what the absent query gives, so piece=0 is refused and the whole recording has just
  // one spelling.
  if (!n || *n == 0) return std::nullopt;
  return n;
}

// What the log keeps of a body: its first 4,096 bytes as text. A byte that is no part of a UTF-8 character
// becomes U+FFFD and a character the cut splits is left out, so that the log stays JSON whatever was sent.
std::string log_text(std::string_view bytes) {
  constexpr std::size_t limit = 4096;
  if (bytes.size() > limit) {
    bytes = bytes.substr(0, limit);
    // The last character's lead byte, past at most three continuation bytes: when the cut left its
    // character short, the character goes rather than standing as U+FFFD.
    auto continues = [&](std::size_t at) { return (static_cast<unsigned char>(bytes[at]) & 0xC0) == 0x80; };
    std::size_t after_lead = bytes.size();
    while (after_lead > 0 && bytes.size() - after_lead < 3 && continues(after_lead - 1)) --after_lead;
    if (after_lead > 0) {
      std::size_t lead = after_lead - 1;
      auto first = static_cast<unsigned char>(bytes[lead]);
      // The lead byte's high bits tell the length: 110 starts two bytes, 1110 three, 11110 four. A
      // three-byte character with its lead at 4094 has only two bytes before the cut, so the text
      // ends at 4094; with its lead at 4093 it is whole and stays.
      std::size_t needs = (first >> 5) == 6 ? 2 : (first >> 4) == 14 ? 3 : (first >> 3) == 30 ? 4 : 1;
      if (needs > bytes.size() - lead) bytes = bytes.substr(0, lead);
    }
  }
  return text::lossy_utf8(bytes);
}

// The meeting store's paths first; the rest of /v1/recordings/ belongs to the audio routes.
RouteOutcome route_any(std::string_view method, std::string_view target, RouteMatch& out) {
  // A router that gives none passes the target on to the next one. The first outcome ends the
  // search, WrongMethod included, so the order decides who owns a path that two routers know.
  if (std::optional<RouteOutcome> outcome = route_meeting_request(method, target, out)) return *outcome;
  if (std::optional<RouteOutcome> outcome = route_calendar_request(method, target, out)) return *outcome;
  // Before route_request, whose GET /v1/me would otherwise take the account's deletion for a wrong method.
  if (std::optional<RouteOutcome> outcome = route_settings_request(method, target, out)) return *outcome;
  return route_request(method, target, out);
}

}  // namespace

// Gives null when a step fails. The half-built object is then destroyed, and its destructor runs
// stop, which also ends a listener thread that had already started.
std::unique_ptr<FakeService> FakeService::start(Options options) {
  std::unique_ptr<FakeService> fake(new FakeService());
  fake->options_ = std::move(options);
  if (const std::optional<FakeTls>& tls = fake->options_.tls) {
    // The proxy's rules are matched against the request line, which is not readable in a TLS
    // stream, so the two options exclude each other.
    if (fake->options_.front) return nullptr;
    fake->server_ = std::make_unique<httplib::SSLServer>(tls->certificate.c_str(), tls->key.c_str());
  } else {
    fake->server_ = std::make_unique<httplib::Server>();
  }
  httplib::Server& server = *fake->server_;
  if (!server.is_valid()) return nullptr;
  // The handlers hold this plain pointer. It stays valid because the destructor calls stop, which
  // joins the listener before the members go.
  FakeService* self = fake.get();

  auto with_reader = [self](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& content_reader) {
    std::string body;
    Sha256 sha;
    bool oversized = false;
    // cpp-httplib reads a multipart body only part by part: its one-callback reader has nothing to call then.
    if (req.is_multipart_form_data()) {
      std::vector<FormPart> parts;
      std::size_t total = 0;
      bool whole = content_reader(
          [&](const httplib::MultipartFormData& part) {
            parts.push_back({part.name, part.filename, part.content_type});
            return true;
          },
          [&](const char* data, std::size_t size) {
            // Digest and total cover the contents of the parts in their order, not the boundaries
            // or part headers between them, so the logged hash is not that of the raw body.
            sha.update(data, size);
            total += size;
            if (total > max_request_body) oversized = true;
            if (!oversized && !parts.empty()) parts.back().bytes.append(data, size);
            return true;
          });
      // Like a plain body that broke off, a multipart one that cannot be read is neither stored nor logged; a
      // client that is still there reads why.
      if (!whole) {
        res.status = 400;
        res.set_content(R"({"error":"the multipart body could not be read"})", "application/json");
        return;
      }
      if (oversized) {
        res.status = 413;
        return;
      }
      self->handle(req, res, std::string(), sha.hex(), std::move(parts));
      return;
    }
    // Always drained to the end: an answer with unread bytes behind it turns into a reset at the client.
    bool whole = content_reader([&](const char* data, std::size_t size) {
      sha.update(data, size);
      // Past the limit the bytes are dropped but the callback still returns true; returning false
      // would end the reading early and leave the rest unread.
      if (body.size() + size > max_request_body) oversized = true;
      if (!oversized) body.append(data, size);
      return true;
    });
    // A body that broke off is neither stored nor logged: the client saw no answer to it.
    if (!whole) {
      res.status = 400;
      return;
    }
    if (oversized) {
      res.status = 413;
      return;
    }
    self->handle(req, res, std::move(body), sha.hex());
  };
  // Four of the methods are registered twice: cpp-httplib takes the reader form when it expects
  // content with a request and this one otherwise. The hash is computed here too, so an empty body
  // is logged with the digest of zero bytes.
  auto plain = [self](const httplib::Request& req, httplib::Response& res) {
    Sha256 sha;
    sha.update(req.body.data(), req.body.size());
    self->handle(req, res, req.body, sha.hex());
  };
  server.Get(".*", plain);
  server.Post(".*", plain);
  server.Put(".*", plain);
  server.Delete(".*", plain);
  server.Patch(".*", plain);
  server.Post(".*", with_reader);
  server.Put(".*", with_reader);
  server.Delete(".*", with_reader);
  server.Patch(".*", with_reader);
  // Preflights are the browser's own: they are not logged and no fault rule sees them.
  server.Options(".*", answer_preflight);
  server.set_post_routing_handler(grant_loopback_origin);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_timeout(2);
  // Behind the proxy every connection carries one request, so the proxy's rules see each request line.
  if (fake->options_.front) server.set_keep_alive_max_count(1);

  // The system picks a free port, so several fakes can run side by side.
  int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return nullptr;
  fake->port_ = static_cast<std::uint16_t>(port);
  fake->listener_ = std::thread([self] { self->server_->listen_after_bind(); });
  // The listener starts on its own thread. This polls in up to 2,000 steps of a millisecond, about
  // two seconds at least, before start gives up.
  for (int i = 0; i < 2000 && !server.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!server.is_running()) return nullptr;
  if (fake->options_.front) {
    // Started last, since it needs the port and a server that already answers.
    fake->proxy_ = FaultProxy::start(fake->port_);
    if (!fake->proxy_) return nullptr;
  }
  return fake;
}

FakeService::~FakeService() { stop(); }

void FakeService::stop() {
  {
    std::lock_guard lock(mutex_);
    // Lets stop be called again, as the destructor does after an explicit call.
    if (stopping_ && !listener_.joinable()) return;
    // Set under the mutex, so that a request which has just tested the flag and is about to sleep
    // cannot miss the notification.
    stopping_ = true;
  }
  // Wakes the held and delayed requests before the join below; without it the join could wait for
  // them until hold_limit runs out.
  latch_changed_.notify_all();
  if (proxy_) proxy_->stop();
  if (server_) server_->stop();
  if (listener_.joinable()) listener_.join();
}

std::string FakeService::url() const {
  // With a proxy in front, clients must be given its address, or their requests would pass its
  // rules by.
  if (proxy_) return proxy_->url();
  return (options_.tls ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

void FakeService::configure(FakeConfig config) {
  std::lock_guard lock(mutex_);
  config_ = std::move(config);
}

FakeConfig FakeService::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void FakeService::add_proxy_rule(const FaultRule& rule) {
  ProxyRule proxy_rule;
  proxy_rule.fire = rule.fire;
  proxy_rule.n = rule.n;
  // add_rule sends only the five proxy actions here, so one of these types is present and the
  // action gets set. The branch is needed because visit must compile for every alternative.
  std::visit(
      [&](const auto& action) {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, ProxyCut> || std::is_same_v<A, ProxyStall> ||
                      std::is_same_v<A, ProxyThrottle> || std::is_same_v<A, ProxyLink> ||
                      std::is_same_v<A, ProxyRawReply>) {
          proxy_rule.action = action;
        }
      },
      rule.action);
  // Compiled here, so that a bad pattern throws in the caller's thread and never in a proxy worker's.
  std::optional<std::regex> pattern;
  if (!rule.path_pattern.empty()) pattern.emplace(rule.path_pattern);
  proxy_rule.request = [method = rule.method, route = rule.route,
                        pattern = std::move(pattern)](std::string_view line) {
    // "PUT /v1/x HTTP/1.1" gives the method PUT and the target /v1/x. In a line without a space,
    // first + 1 wraps to 0, the second search fails as well and the line matches nothing.
    std::size_t first = line.find(' ');
    std::size_t second = line.find(' ', first + 1);
    if (first == std::string_view::npos || second == std::string_view::npos) return false;
    std::string line_method(line.substr(0, first));
    if (line_method == "OPTIONS") return false;
    std::string target(line.substr(first + 1, second - first - 1));
    RouteMatch match;
    // A wrong method keeps its route's name, as in handle, so a rule for that route still matches
    // it. An unknown path has the empty name and matches only a rule that names no route.
    std::string name = route_any(line_method, target, match) == RouteOutcome::UnknownPath ? "" : match.name;
    return (method.empty() || method == line_method) && (route.empty() || route == name) &&
           (!pattern || std::regex_search(target, *pattern));
  };
  proxy_->add_rule(std::move(proxy_rule));
}

void FakeService::add_rule(FaultRule rule) {
  bool for_proxy = std::holds_alternative<ProxyCut>(rule.action) || std::holds_alternative<ProxyStall>(rule.action) ||
                   std::holds_alternative<ProxyThrottle>(rule.action) ||
                   std::holds_alternative<ProxyLink>(rule.action) ||
                   std::holds_alternative<ProxyRawReply>(rule.action);
  if (for_proxy) {
    // An action on the connection needs the proxy; in a service started without one the rule has
    // no place to act and is not kept.
    if (proxy_) add_proxy_rule(rule);
    return;
  }
  std::lock_guard lock(mutex_);
  // The count of matches starts at zero with each rule added, so Nth counts from this moment on
  // and not from the start of the service.
  rules_.push_back({std::move(rule), 0});
}

void FakeService::clear_rules() {
  if (proxy_) proxy_->clear_rules();
  std::lock_guard lock(mutex_);
  rules_.clear();
}

void FakeService::release(const std::string& latch) {
  {
    std::lock_guard lock(mutex_);
    // A released latch stays released until reset, so later requests that wait on it pass at once,
    // and a release may come before its request.
    released_.insert(latch);
  }
  latch_changed_.notify_all();
}

void FakeService::reset() {
  // clear_rules takes mutex_ itself, so it has to run before this method locks it.
  clear_rules();
  std::lock_guard lock(mutex_);
  config_ = FakeConfig{};
  released_.clear();
  // next_seq_ and next_upload_ are not set back, so log numbers and upload ids from before a reset
  // do not come up again after it.
  log_.clear();
  audio_.clear();
  streams_.clear();
  uploads_.clear();
  accounts_.clear();
  diagnostics_.clear();
  grants_.clear();
  flows_.clear();
  meetings_.clear();
  calendar_.clear();
  settings_.clear();
  landed_.reset();
}

std::vector<LogEntry> FakeService::log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

std::optional<StoredAudio> FakeService::audio(const std::string& id, std::uint32_t piece) const {
  std::lock_guard lock(mutex_);
  auto it = audio_.find({id, piece});
  if (it == audio_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> FakeService::stream(const std::string& id, std::uint32_t stream) const {
  std::lock_guard lock(mutex_);
  auto recording = streams_.find(id);
  if (recording == streams_.end()) return std::nullopt;
  auto it = recording->second.find(stream);
  if (it == recording->second.end()) return std::nullopt;
  return join_strings(it->second);
}

std::optional<FaultAction> FakeService::fire_rule(const std::string& method, const std::string& route,
                                                  const std::string& target) {
  std::lock_guard lock(mutex_);
  std::optional<FaultAction> chosen;
  for (Armed& armed : rules_) {
    const FaultRule& rule = armed.rule;
    bool matched = (rule.method.empty() || rule.method == method) && (rule.route.empty() || rule.route == route) &&
                   (rule.path_pattern.empty() || std::regex_search(target, std::regex(rule.path_pattern)));
    if (!matched) continue;
    // Counted even when an earlier rule has already been chosen, so n refers to matching requests
    // and not to firings. With Nth and n = 2 the first match passes, the second fires and the
    // third passes. Of several rules that fire at once, the first added wins.
    std::uint32_t count = ++armed.matches;
    bool fires = rule.fire == Fire::Every || (rule.fire == Fire::Nth && count == rule.n) ||
                 (rule.fire == Fire::FromNth && count >= rule.n);
    if (fires && !chosen) chosen = rule.action;
  }
  return chosen;
}

bool FakeService::wait_latch(const std::string& latch) {
  std::unique_lock lock(mutex_);
  // False means that hold_limit ran out. The callers go on in either case, so a latch delays a
  // request but does not decide its answer.
  return latch_changed_.wait_for(lock, hold_limit, [&] { return stopping_ || released_.contains(latch); });
}

// Needs mutex_ held. Counts finished audio, chunks and parts of uploads alike, so bytes that were
// joined while their chunks are still held count twice.
std::uint64_t FakeService::stored_bytes_locked() const {
  std::uint64_t total = 0;
  for (const auto& [key, stored] : audio_) total += stored.bytes.size();
  for (const auto& [id, streams] : streams_) {
    for (const auto& [number, chunks] : streams) {
      for (const std::string& chunk : chunks) total += chunk.size();
    }
  }
  for (const auto& [upload_id, upload] : uploads_) {
    for (const auto& [n, part] : upload.parts) total += part.size();
  }
  return total;
}

void FakeService::store_audio(const std::string& id, std::uint32_t piece, StoredAudio audio) {
  // Piece 0 is the whole recording, however it arrived; service() tells its meeting, knowing the caller.
  if (piece == 0) landed_ = id;
  // Replaces what the same id and piece held before, so a repeated upload leaves one copy. The
  // caller must hold mutex_, as service does for the upload routes.
  audio_[{id, piece}] = std::move(audio);
}

void FakeService::handle(const httplib::Request& req, httplib::Response& res, std::string body,
                         const std::string& sha, std::optional<std::vector<FormPart>> parts) {
  LogEntry entry;
  entry.method = req.method;
  entry.target = req.target;
  entry.arrived = std::chrono::system_clock::now();
  entry.body_length = body.size();
  entry.body_sha256 = sha;
  if (parts) {
    entry.parts = nlohmann::json::array();
    for (const FormPart& part : *parts) {
      // For a multipart request body is empty, so the logged length is the sum of the parts: 10
      // and 20 bytes give 30.
      entry.body_length += part.bytes.size();
      entry.parts->push_back({{"name", part.name},
                              {"filename", part.filename},
                              {"type", part.content_type},
                              {"length", part.bytes.size()}});
    }
  } else if (req.target.starts_with("/v1/")) {
    entry.body = log_text(body);
  }
  entry.peer_port = req.remote_port;
  for (const auto& [name, value] : req.headers) {
    // cpp-httplib adds these four to the headers itself; the log should show what the client sent.
    if (name != "REMOTE_ADDR" && name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT") {
      entry.headers.emplace_back(name, value);
    }
  }

  Reply reply;
  if (req.target.starts_with("/_fake/")) {
    // Control requests skip the routing, the sign-in, the rules and, in record, the log, so
    // steering the fake does not disturb what a test counts.
    reply = control(req.method, req.target, body);
  } else {
    RouteMatch route;
    RouteOutcome outcome = route_any(req.method, req.target, route);
    if (outcome != RouteOutcome::UnknownPath) {
      entry.route = route.name;
      entry.id = route.id;
    }
    // For the log, the query as split here; service puts the decoded values in its place where the
    // strict upload query is read.
    entry.query = split_query(route.raw_query);
    // A diagnostics report is sent without a token, so the route refuses one rather than asking for it. The
    // sign-in comes before there is a token, the browser that shows the consent page never has one, and the
    // connect call checks its own. An audio element fetches the playback file without one; its sig stands in.
    // A public link's page is for anyone who has its address.
    bool without_token = outcome != RouteOutcome::UnknownPath && (route.name == "media" || route.name == "link-open");
    // diag goes without a token only when its method is right too, while media and link-open need
    // none even with a wrong method, which then gets its 405.
    bool takes_token = !(outcome == RouteOutcome::Found && route.name == "diag") && !without_token &&
                       !is_account_route(route.name) && !req.target.starts_with("/oauth/");
    // Comes before fire_rule, so a request without a valid sign-in neither counts towards a rule
    // nor sets off its fault.
    if (takes_token && !account_for(req)) {
      reply = {401, R"({"error":"unauthorized"})"};
    } else {
      // Carries out an action that answers or waits; true when it gave the answer.
      auto carry_out = [&](const auto& action) {
        using A = std::decay_t<decltype(action)>;
        if constexpr (std::is_same_v<A, FakeStatus>) {
          if (!action.latch.empty()) wait_latch(action.latch);
          reply = {action.code, action.body, "text/plain", action.headers};
          return true;
        } else if constexpr (std::is_same_v<A, FakeCustom>) {
          // mutex_ is not held here, so the handler may call public methods such as log or release
          // that take it.
          FakeStatus given = action.handler(entry, body);
          reply = {given.code, given.body, "text/plain", given.headers};
          return true;
        } else if constexpr (std::is_same_v<A, FakeBreakBody>) {
          reply = Reply(action.status);
          reply.broken = action;
          return true;
        } else if constexpr (std::is_same_v<A, FakeNoAnswer>) {
          reply = Reply(0);
          reply.unanswered = true;
          return true;
        } else if constexpr (std::is_same_v<A, FakeDelay>) {
          std::unique_lock lock(mutex_);
          // Waits on the condition rather than sleeping, so that stop can cut the delay short. The
          // predicate looks only at stopping_, so releasing a latch does not.
          latch_changed_.wait_for(lock, action.ms, [&] { return stopping_; });
          return false;
        } else if constexpr (std::is_same_v<A, FakeHold>) {
          wait_latch(action.latch);
          return false;
        } else if constexpr (std::is_same_v<A, FakeDropUpload>) {
          std::lock_guard lock(mutex_);
          // Forgets every multipart upload of this recording and lets the request go on, so a
          // well-formed part or completion then finds its upload gone and gets 409.
          std::erase_if(uploads_, [&](const auto& item) { return item.second.id == route.id; });
          return false;
        } else {
          return false;  // FakeAfter is carried out below; the proxy's actions never reach the fake
        }
      };
      std::optional<FaultAction> action = fire_rule(req.method, entry.route, req.target);
      // Points into action, which lives until the inner action is carried out below.
      const FakeAfter* after = action ? std::get_if<FakeAfter>(&*action) : nullptr;
      // False for the actions that only wait or drop something and for FakeAfter; the request is
      // then served as usual.
      bool answered = action && std::visit(carry_out, *action);
      if (!answered) {
        if (outcome == RouteOutcome::UnknownPath) {
          reply = {404, R"({"error":"no such resource"})"};
        } else if (outcome == RouteOutcome::WrongMethod) {
          reply = {405, R"({"error":"method not allowed"})"};
        } else if (route.name == "me") {
          reply = me(req);
        } else if (route.name == "diag") {
          reply = diag(req, body);
        } else if (is_account_route(route.name)) {
          reply = account_route(entry, route, req, body);
        } else if (is_meeting_route(route.name)) {
          reply = meeting_route(route, req, body);
        } else if (is_calendar_route(route.name)) {
          reply = calendar_route(route, req, body);
        } else if (is_settings_route(route.name)) {
          reply = settings_route(route, req, body, parts);
        } else {
          // The upload routes are what is left once the other groups have been tested.
          reply = service(entry, route, req, body);
        }
      }
      // Runs after the request has taken full effect. A FakeAfter holding a status of 500 thus
      // stores the audio and then replaces the reply, so the client sees a failure although the
      // upload succeeded.
      if (after) std::visit(carry_out, after->then);
    }
  }

  // Logged before the client can hear anything of it, so that a retry it sends at once is logged after it.
  auto record = [&] {
    if (req.target.starts_with("/_fake/")) return;
    // A request left unanswered is logged with status 0, since no status reached the client.
    entry.status = reply.unanswered ? 0 : reply.status;
    entry.answered = std::chrono::system_clock::now();
    std::lock_guard lock(mutex_);
    // The number is taken under the same lock as the append, so the log's order and its numbers
    // agree. Once the log is full the oldest entry goes, and the gap at its start shows in the
    // numbers. The entry is moved away, so record may run only once for a request.
    entry.seq = next_seq_++;
    if (log_.size() >= max_log_entries) log_.erase(log_.begin());
    log_.push_back(std::move(entry));
  };
  if (reply.unanswered) {
    // Logged before the socket is shut, since the client notices the closing at once and may
    // already retry.
    record();
    // cpp-httplib lets a handler write only an answer; the closed socket makes it give up on this one.
    shut_loopback_connection(port_, static_cast<std::uint16_t>(req.remote_port));
    res.status = 500;
  } else {
    res.status = reply.status;
  }
  for (const auto& [name, value] : reply.headers) res.set_header(name, value);
  if (reply.broken) {
    std::size_t sent = reply.broken->sent;
    // Announces one length and supplies another: with announced 100 and sent 40, the client reads
    // a Content-Length of 100 and gets 40 bytes, then the next call sees offset 40 and returns
    // false, which breaks the answer off.
    res.set_content_provider(reply.broken->announced, "application/json",
                             [sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                               if (offset >= sent) return false;
                               std::string chunk(std::min(sent - offset, length), 'x');
                               sink.write(chunk.data(), chunk.size());
                               return true;
                             });
  } else if (reply.status != 204) {
    // Skipped for 204, a status that HTTP does not allow a body.
    res.set_content(reply.body, reply.content_type);
  }

  if (!reply.unanswered) record();
}

// Empty when the request carries no valid sign-in.
std::string FakeService::caller_of(const httplib::Request& req) const {
  std::optional<FakeAccount> account = account_for(req);
  return account ? meeting_owner_of(account->user) : std::string();
}

Viewer FakeService::viewer_of(const httplib::Request& req) const {
  Viewer viewer;
  if (std::optional<FakeAccount> account = account_for(req)) {
    viewer.user = meeting_owner_of(account->user);
    viewer.team = team_of(account->me);
  }
  std::lock_guard lock(mutex_);
  for (const auto& [token, account] : accounts_) {
    // The team map is built from the accounts whose sign-in has not ended. A user without a team
    // is left out, so a lookup finds either a real team or nothing.
    if (settings_.ended(token)) continue;
    std::string user = meeting_owner_of(account.user), team = team_of(account.me);
    if (!user.empty() && !team.empty()) viewer.teams[user] = team;
  }
  return viewer;
}

FakeService::Reply FakeService::meeting_route(const RouteMatch& route, const httplib::Request& req,
                                              const std::string& body) {
  // viewer_of locks mutex_ itself, so the call is put together before the lock below is taken.
  MeetingCall call{route.name, route.id, viewer_of(req), body, is_json_body(req)};
  if (route.has_query) call.query = route.raw_query;
  call.origin = url();
  std::lock_guard lock(mutex_);
  call.link_url_length = config_.link_url_length;
  MeetingAnswer answer = meetings_.serve(call);
  // cpp-httplib cuts a whole body to the asked range and writes Content-Range itself; the status is ours to say.
  if (route.name != "media") return {answer.status, answer.body, answer.content_type};
  if (answer.status == 200 && !req.ranges.empty()) answer.status = 206;
  // Tells a player that it may ask for ranges and so seek in the file.
  return {answer.status, answer.body, answer.content_type, {{"Accept-Ranges", "bytes"}}};
}

FakeService::Reply FakeService::service(LogEntry& entry, const RouteMatch& route, const httplib::Request& req,
                                        const std::string& body) {
  // Both look up the account without mutex_ held by this method; viewer_of takes it itself, so
  // they must stay above the lock.
  std::string caller = caller_of(req);
  Viewer viewer = viewer_of(req);
  std::lock_guard lock(mutex_);
  // Decoded query values for the log, where the route reads the strict upload query.
  std::string_view raw = route.raw_query;
  if (route.name == "mp-complete") {
    // A completion carries its upload id in front of the strict query:
    // uploadId=a&interruptions=0&client=x leaves interruptions=0&client=x to be read.
    std::size_t amp = raw.find('&');
    raw = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
  }
  if (auto decoded = read_strict_query(raw)) entry.query = *decoded;

  // Asked before anything is stored, so a recording that is refused leaves no bytes behind.
  if (std::optional<MeetingAnswer> refused = meetings_.admit_audio(route.id, viewer, config_.meetings)) {
    return {refused->status, refused->body};
  }
  // The new body is added to all that is held, even when it would replace a chunk or part of the
  // same size.
  if (stored_bytes_locked() + body.size() > max_stored_bytes) return {507, R"({"error":"the fake is full"})"};
  // Wrapped in a lambda so that whichever route returns, the step for landed_ below still follows.
  Reply reply = [&]() -> Reply {
    if (route.name == "chunks-open") return chunks_open(route, req, body);
    if (route.name == "chunk-put") return chunk_put(route, req, body);
    if (route.name == "join") return join(route, req, body);
    if (route.name == "audio-put") return audio_put(route, req, body);
    if (route.name == "mp-begin") return mp_begin(route, req, body);
    if (route.name == "mp-part") return mp_part(route, body);
    if (route.name == "mp-complete") return mp_complete(route, req, body);
    if (route.name == "pieces") return pieces(route, req, body);
    return chunks_delete(route, body);
  }();
  // Set by store_audio when a whole recording came in during this request. It is read and cleared
  // under one lock, so another request can neither see it nor report it a second time.
  if (landed_) meetings_.audio_stored(*landed_, caller, audio_[{*landed_, 0}].bytes.size());
  landed_.reset();
  return reply;
}

FakeService::Reply FakeService::chunks_open(const RouteMatch& route, const httplib::Request& req,
                                            const std::string& body) {
  if (route.has_query || !body.empty() || req.has_header("Content-Type")) {
    return {400, R"({"error":"the chunk list takes no query, body or content type"})"};
  }
  OrderedJson held = OrderedJson::array();
  // A recording without streams gives an empty list and not a 404, so a client can ask before it
  // has sent anything.
  if (auto it = streams_.find(route.id); it != streams_.end()) {
    for (const auto& [number, chunks] : it->second) {
      OrderedJson sizes = OrderedJson::array();
      std::uint64_t reach = 0;
      for (const std::string& chunk : chunks) {
        sizes.push_back(chunk.size());
        // The reach is the number of bytes held without a gap: chunks of 5 and 3 bytes are listed
        // as [5,3] with a reach of 8.
        reach += chunk.size();
      }
      held.push_back(OrderedJson{{"stream", number}, {"chunks", sizes}, {"reach", reach}});
    }
  }
  return {200, OrderedJson{{"held", held}, {"max", config_.max_chunk}}.dump()};
}

FakeService::Reply FakeService::chunk_put(const RouteMatch& route, const httplib::Request& req,
                                          const std::string& body) {
  auto stream = plain_u32(route.args[0]);
  auto chunk = plain_u32(route.args[1]);
  // Chunks are numbered from 1, while stream 0 is allowed.
  if (route.has_query || !stream || !chunk || *chunk == 0 ||
      header(req, "Content-Type") != "application/octet-stream") {
    return {400, R"({"error":"bad chunk request"})"};
  }
  // A max_chunk of 0 means no limit.
  if (config_.max_chunk > 0 && body.size() > config_.max_chunk) return {413, R"({"error":"chunk too large"})"};
  // A refused chunk must leave no trace: an empty stream would be listed as held and could be joined.
  std::size_t count = 0;
  if (auto recording = streams_.find(route.id); recording != streams_.end()) {
    if (auto it = recording->second.find(*stream); it != recording->second.end()) count = it->second.size();
  }
  // With two chunks held, number 3 is appended, number 4 is refused, and number 2 counts as sent
  // again. The list thus has no gaps, and chunk n lies at index n - 1.
  if (*chunk > count + 1) return {409, R"({"error":"a chunk is missing before this one"})"};
  // The brackets create the recording and the stream when they are new, so this has to stay below
  // the refusals above.
  std::vector<std::string>& chunks = streams_[route.id][*stream];
  if (*chunk <= chunks.size()) {
    // A chunk sent again must keep its size, so that the offsets of the chunks after it and the
    // reach already reported stay true.
    if (chunks[*chunk - 1].size() != body.size()) return {409, R"({"error":"the chunk was sent with another size"})"};
    chunks[*chunk - 1] = body;
  } else {
    chunks.push_back(body);
  }
  return {200, "{}"};
}

FakeService::Reply FakeService::join(const RouteMatch& route, const httplib::Request& req, const std::string& body) {
  if (!is_json_body(req)) return {400, json_type_needed};
  auto query = read_strict_query(route.raw_query);
  auto parsed = parse_plain(body);
  // query and parsed are tested first, since the tests after them read through parsed.
  bool shaped = query && parsed && is_canonical(body, *parsed, {"mime", "streams"}) && (*parsed)["mime"].is_string() &&
                (*parsed)["streams"].is_array() && !(*parsed)["streams"].empty();
  if (shaped) {
    for (const auto& entry : (*parsed)["streams"]) {
      shaped = shaped && entry.is_object() && entry.size() == 2 && entry.contains("bytes") &&
               entry.contains("stream") && entry["bytes"].is_number_unsigned() && is_u32(entry["stream"]);
    }
  }
  if (!shaped) return {400, R"({"error":"bad join request"})"};
  // All streams are checked and copied before the first store_audio, so a refused join leaves the
  // stored audio as it was.
  std::set<std::uint32_t> seen;
  std::vector<std::string> joined;
  auto recording = streams_.find(route.id);
  for (const auto& entry : (*parsed)["streams"]) {
    auto number = entry["stream"].get<std::uint32_t>();
    if (!seen.insert(number).second) return {409, R"({"error":"a stream is listed twice"})"};
    if (recording == streams_.end() || !recording->second.contains(number)) {
      return {409, R"({"error":"a stream is missing"})"};
    }
    std::string bytes = join_strings(recording->second[number]);
    // The client lists how many bytes it believes each stream holds; a difference means that a
    // chunk is missing or surplus, and nothing is joined.
    if (bytes.size() != entry["bytes"].get<std::uint64_t>()) {
      return {409, R"({"error":"a stream does not hold the bytes listed"})"};
    }
    joined.push_back(std::move(bytes));
  }
  std::string mime = (*parsed)["mime"].get<std::string>();
  // A single stream becomes the whole recording at once, with its query. The chunks themselves
  // stay until chunks_delete, so a join whose answer was lost can be sent again.
  if (joined.size() == 1) {
    store_audio(route.id, 0, {std::move(joined[0]), mime, *query});
    return {200, config_.answer};
  }
  for (std::size_t i = 0; i < joined.size(); ++i) {
    // Several streams become pieces 1, 2 and so on in the order listed, whatever their stream
    // numbers are: streams 4 and 2 give pieces 1 and 2. The whole recording comes about only when
    // a pieces request puts them together.
    store_audio(route.id, static_cast<std::uint32_t>(i + 1), {std::move(joined[i]), mime, {}});
  }
  return {200, "{}"};
}

FakeService::Reply FakeService::audio_put(const RouteMatch& route, const httplib::Request& req,
                                          const std::string& body) {
  if (!req.has_header("Content-Type") || !req.has_header("Content-Length")) {
    return {400, R"({"error":"a content type and a length are needed"})"};
  }
  std::optional<Pairs> query;
  std::optional<std::uint32_t> piece;
  // The form of the query decides the target: the strict upload query stores the whole recording
  // as piece 0, while piece=3 stores piece 3 without a query. A request with neither is refused.
  if (route.has_query) query = read_strict_query(route.raw_query);
  if (!query) piece = piece_query(route);
  if (!route.has_query || (!query && (!piece || *piece == 0))) return {400, R"({"error":"bad query"})"};
  // A limit of 0 switches this check off.
  if (config_.single_put_limit > 0 && body.size() > config_.single_put_limit) {
    return {413, R"({"error":"the file is too large for one request"})"};
  }
  store_audio(route.id, query ? 0 : *piece, {body, header(req, "Content-Type"), query.value_or(Pairs{})});
  return {200, config_.answer};
}

FakeService::Reply FakeService::mp_begin(const RouteMatch& route, const httplib::Request& req,
                                         const std::string& body) {
  if (!is_json_body(req)) return {400, json_type_needed};
  auto piece = piece_query(route);
  auto parsed = parse_plain(body);
  if (!piece || !parsed || !is_canonical(body, *parsed, {"mime", "totalBytes"}) || !(*parsed)["mime"].is_string() ||
      !(*parsed)["totalBytes"].is_number_unsigned()) {
    return {400, R"({"error":"bad begin request"})"};
  }
  auto total = (*parsed)["totalBytes"].get<std::uint64_t>();
  std::string upload_id;
  // An open upload with the same recording, piece and total is taken up again, so a client that
  // starts over gets the old id and learns from have which parts it can skip.
  for (auto& [id, upload] : uploads_) {
    if (upload.open && upload.id == route.id && upload.piece == *piece && upload.total == total) upload_id = id;
  }
  if (upload_id.empty()) {
    // Another total means another file, so the earlier uploads of this recording and piece go,
    // along with their parts. Uploads of its other pieces stay.
    std::erase_if(uploads_, [&](const auto& item) { return item.second.id == route.id && item.second.piece == *piece; });
    // Characters that only a percent-encoded id carries through a query intact.
    upload_id = "mp/" + std::to_string(next_upload_++) + "+x y";
    Upload upload;
    upload.id = route.id;
    upload.piece = *piece;
    upload.total = total;
    // Kept with the upload, so that a later configure cannot shift the offsets of parts in an
    // upload already begun.
    upload.part_size = config_.part_size;
    // Rounds up: a total of 25 with parts of 10 gives (25 + 9) / 10 = 3. An empty file would need
    // 0 and is raised to 1 below; a part size of 0 counts as one part and avoids the division by
    // zero.
    std::uint64_t needed = config_.part_size == 0 ? 1 : (total + config_.part_size - 1) / config_.part_size;
    upload.total_parts = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, needed));
    if (config_.total_parts == FakeConfig::TotalParts::Number) upload.total_parts = config_.total_parts_number;
    uploads_[upload_id] = std::move(upload);
  }
  const Upload& upload = uploads_[upload_id];
  OrderedJson have = OrderedJson::array();
  for (const auto& [n, part] : upload.parts) have.push_back(n);
  OrderedJson answer{{"uploadId", upload_id}, {"partSize", upload.part_size}};
  // Null and Absent change only what the client is told; the upload still keeps its own count for
  // checking parts and the completion.
  if (config_.total_parts == FakeConfig::TotalParts::Null) {
    answer["totalParts"] = nullptr;
  } else if (config_.total_parts != FakeConfig::TotalParts::Absent) {
    answer["totalParts"] = upload.total_parts;
  }
  answer["have"] = have;
  return {200, answer.dump()};
}

FakeService::Reply FakeService::mp_part(const RouteMatch& route, const std::string& body) {
  Pairs query = split_query(route.raw_query);
  std::string upload_id;
  // The strict form is asked for because the ids hold "/", "+" and a blank, which must arrive as
  // %2F, %2B and %20; an id put into the query as it stands is refused.
  if (query.size() != 1 || query[0].first != "uploadId" || !strict_percent_decode(query[0].second, upload_id)) {
    return {400, R"({"error":"a part takes the query uploadId alone"})"};
  }
  auto it = uploads_.find(upload_id);
  // An id that belongs to another recording is treated like an unknown one.
  if (it == uploads_.end() || !it->second.open || it->second.id != route.id) {
    return {409, R"({"error":"no such open upload"})"};
  }
  Upload& upload = it->second;
  auto n = plain_u32(route.args[0]);
  if (!n || *n == 0 || *n > upload.total_parts) return {400, R"({"error":"no such part"})"};
  // Only the last part may be short: with a total of 25 and parts of 10, part 3 starts at 20 and
  // must hold 5 bytes. When the configured count goes beyond the file, part 4 starts at 30 and
  // must be empty.
  std::uint64_t offset = static_cast<std::uint64_t>(*n - 1) * upload.part_size;
  std::uint64_t expected = offset >= upload.total ? 0 : std::min(upload.part_size, upload.total - offset);
  if (body.size() != expected) return {400, R"({"error":"the part has the wrong length"})"};
  // A part sent again replaces the earlier one, and parts may come in any order.
  upload.parts[*n] = body;
  return {200, "{}"};
}

FakeService::Reply FakeService::mp_complete(const RouteMatch& route, const httplib::Request& req,
                                            const std::string& body) {
  std::string_view raw = route.raw_query;
  std::size_t amp = raw.find('&');
  // Without an "&", amp is npos and substr takes the whole query.
  Pairs first = split_query(raw.substr(0, amp));
  std::string_view rest = amp == std::string_view::npos ? std::string_view() : raw.substr(amp + 1);
  std::string upload_id;
  if (!body.empty() || header(req, "Content-Length") != "0" || first.size() != 1 || first[0].first != "uploadId" ||
      !strict_percent_decode(first[0].second, upload_id)) {
    return {400, R"({"error":"bad completion request"})"};
  }
  auto it = uploads_.find(upload_id);
  std::optional<Pairs> query;
  // Whether a query must follow depends on the upload's piece, so it can be checked only once the
  // upload is known. An unknown id skips this and gets the 409 below.
  if (it != uploads_.end()) {
    bool piece_upload = it->second.piece != 0;
    if (piece_upload && amp != std::string_view::npos) return {400, R"({"error":"a piece takes no upload query"})"};
    if (!piece_upload && !(query = read_strict_query(rest))) return {400, R"({"error":"bad upload query"})"};
  }
  if (it == uploads_.end() || !it->second.open || it->second.id != route.id) {
    return {409, R"({"error":"no such open upload"})"};
  }
  Upload& upload = it->second;
  std::string bytes;
  // Joined by number, whatever order the parts came in. A missing part returns while the upload is
  // still open, so the client can send it and complete again.
  for (std::uint32_t n = 1; n <= upload.total_parts; ++n) {
    auto part = upload.parts.find(n);
    if (part == upload.parts.end()) return {409, R"({"error":"parts are missing"})"};
    bytes += part->second;
  }
  upload.open = false;
  // The begin request's mime is not kept with the upload, so the audio is stored with an empty
  // content type.
  store_audio(route.id, upload.piece, {std::move(bytes), "", query.value_or(Pairs{})});
  // Last, because upload refers into this entry. A completion sent a second time finds no upload
  // and gets 409.
  uploads_.erase(it);
  return {200, config_.answer};
}

FakeService::Reply FakeService::pieces(const RouteMatch& route, const httplib::Request& req,
                                       const std::string& body) {
  if (!is_json_body(req)) return {400, json_type_needed};
  auto query = read_strict_query(route.raw_query);
  auto parsed = parse_plain(body);
  // The header's list must match exactly, in this order and without blanks. A count of 0 is
  // refused, as it would store an empty recording.
  if (header(req, "x-ulvo-knows") != "401,404,410,413,422" || !query || !parsed ||
      !is_canonical(body, *parsed, {"count"}) || !is_u32((*parsed)["count"]) || (*parsed)["count"] == 0) {
    return {400, R"({"error":"bad pieces request"})"};
  }
  auto count = (*parsed)["count"].get<std::uint32_t>();
  std::string bytes;
  std::string content_type;
  // The pieces must be there from 1 to count without a gap. Pieces beyond count are not looked at:
  // with 1, 2 and 3 stored, a count of 2 joins the first two.
  for (std::uint32_t n = 1; n <= count; ++n) {
    auto it = audio_.find({route.id, n});
    if (it == audio_.end()) return {409, config_.pieces_conflict_body, "text/plain"};
    if (n == 1) content_type = it->second.content_type;
    bytes += it->second.bytes;
  }
  // Reached only when every piece was found, so a refusal does not touch an earlier whole
  // recording. The pieces themselves stay, and the same request can be repeated.
  store_audio(route.id, 0, {std::move(bytes), content_type, *query});
  return {200, config_.answer};
}

FakeService::Reply FakeService::chunks_delete(const RouteMatch& route, const std::string& body) {
  if (route.has_query || !body.empty()) return {400, R"({"error":"the deletion takes no query or body"})"};
  auto it = streams_.find(route.id);
  // A second deletion gets 404, since the first removed the entry. Audio already stored from the
  // chunks is kept apart and is not touched.
  if (it == streams_.end() || it->second.empty()) return {404, R"({"error":"no streams"})"};
  streams_.erase(it);
  return {200, "{}"};
}

}  // namespace ulvo::upload::testing
