#include "account/testing/scripted_browser.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <string_view>

#include <upload/texts.hpp>


namespace ulvo::account::testing {

namespace {

// Every wait on the service or the receiver gives up after this long, so a silent peer cannot hang a test.
constexpr int io_bound_ms = 10'000;

struct HttpAddress {
  std::string host;
  std::uint16_t port = 80;
  std::string target;  // path and query, as a request line carries them
};

// "http://host[:port][/path][?query][#fragment]". A browser never sends the fragment, so it is dropped.
std::optional<HttpAddress> parse_http_address(std::string_view url) {
  constexpr std::string_view scheme = "http://";
  if (!url.starts_with(scheme)) return std::nullopt;
  url.remove_prefix(scheme.size());
  if (std::size_t hash = url.find('#'); hash != std::string_view::npos) url = url.substr(0, hash);
  std::size_t end = std::min(url.find('/'), url.find('?'));
  std::string_view authority = url.substr(0, end);
  HttpAddress address;
  std::string_view rest = end == std::string_view::npos ? std::string_view{} : url.substr(end);
  address.target = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
  std::size_t colon = authority.rfind(':');
  address.host = std::string(authority.substr(0, colon));
  if (colon != std::string_view::npos) {
    std::string_view digits = authority.substr(colon + 1);
    unsigned value = 0;
    auto [next, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || next != digits.data() + digits.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    address.port = static_cast<std::uint16_t>(value);
  }
  if (address.host.empty()) return std::nullopt;
  return address;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '+') {
      out += ' ';
    } else if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i];
    }
  }
  return out;
}

// The decoded value of the first `key` in the address's query.
std::optional<std::string> query_value(std::string_view url, std::string_view key) {
  std::size_t question = url.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  std::string_view query = url.substr(question + 1);
  query = query.substr(0, query.find('#'));
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    std::size_t equals = pair.find('=');
    if (pair.substr(0, equals) == key) {
      return percent_decode(equals == std::string_view::npos ? std::string_view{} : pair.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return std::nullopt;
}

// A scripted return with the service's target in place of "{target}".
std::string return_bytes(std::string bytes, const std::string& target) {
  upload::replace_all(bytes, "{target}", target);
  return bytes;
}

// What a poll on one socket and the teardown pipe saw.
enum class Ready { Socket, Stopping, TimedOut };

Ready wait_for(int fd, short events, int wake, int timeout_ms) {
  pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
  for (;;) {
    int n = ::poll(fds, 2, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Ready::TimedOut;
    if (fds[1].revents != 0) return Ready::Stopping;
    return Ready::Socket;
  }
}

// A non-blocking connection to 127.0.0.1:port; -1 when it was refused, timed out or teardown came.
int connect_loopback(std::uint16_t port, int wake) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  // Each write goes out as its own segment, so pieces of a split return reach the receiver apart.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
  if (errno == EINPROGRESS && wait_for(fd, POLLOUT, wake, io_bound_ms) == Ready::Socket) {
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0) return fd;
  }
  ::close(fd);
  return -1;
}

struct Exchange {
  std::string sent;
  std::string got;
  bool reset = false;
  bool ended = false;
  bool stopping = false;
};

// Sends all of bytes; false when the peer went away, the bound passed or teardown came.
bool send_all(int fd, std::string_view bytes, int wake, Exchange& exchange) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      exchange.sent.append(bytes.data(), static_cast<std::size_t>(n));
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      Ready ready = wait_for(fd, POLLOUT, wake, io_bound_ms);
      if (ready == Ready::Socket) continue;
      exchange.stopping = ready == Ready::Stopping;
      return false;
    }
    if (n < 0 && errno == ECONNRESET) exchange.reset = true;
    return false;
  }
  return true;
}

// Takes what is waiting on the socket without blocking. False once the connection has ended.
bool take_available(int fd, Exchange& exchange) {
  char buffer[16384];
  for (;;) {
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      exchange.got.append(buffer, static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    exchange.reset = n < 0 && errno == ECONNRESET;
    exchange.ended = true;
    return false;
  }
}

// Reads until the peer ends the connection; each wait is bounded.
void read_to_end(int fd, int wake, Exchange& exchange) {
  while (take_available(fd, exchange)) {
    Ready ready = wait_for(fd, POLLIN, wake, io_bound_ms);
    if (ready == Ready::Socket) continue;
    exchange.stopping = ready == Ready::Stopping;
    return;
  }
}

std::string ordinary_return(const std::string& target, std::uint16_t port) {
  return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
}

bool is_stopping(int wake) {
  pollfd p{wake, POLLIN, 0};
  return ::poll(&p, 1, 0) > 0;
}

// The status and the Location of the service's answer, read off the wire: an HTTP library would hand the
// Location over decoded, and the code in it must reach the receiver exactly as the service wrote it.
struct ServiceHead {
  int status = 0;
  std::optional<std::string> location;
};

std::optional<ServiceHead> service_head(const HttpAddress& service, int wake) {
  int fd = connect_loopback(service.port, wake);
  if (fd < 0) return std::nullopt;
  Exchange exchange;
  std::string request = "GET " + service.target + " HTTP/1.1\r\nHost: " + service.host + ":" +
                        std::to_string(service.port) + "\r\nConnection: close\r\n\r\n";
  if (send_all(fd, request, wake, exchange)) read_to_end(fd, wake, exchange);
  ::close(fd);
  std::string_view answer = exchange.got;
  std::size_t head_end = answer.find("\r\n\r\n");
  if (!answer.starts_with("HTTP/1.1 ") || head_end == std::string_view::npos) return std::nullopt;
  ServiceHead head;
  std::from_chars(answer.data() + 9, answer.data() + answer.size(), head.status);
  std::string_view lines = answer.substr(0, head_end);
  for (std::size_t at = lines.find("\r\n"); at != std::string_view::npos; at = lines.find("\r\n", at + 2)) {
    std::string_view line = lines.substr(at + 2, lines.find("\r\n", at + 2) - (at + 2));
    std::size_t colon = line.find(':');
    std::string name(line.substr(0, colon));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (colon != std::string_view::npos && name == "location") {
      std::string_view value = line.substr(colon + 1);
      while (value.starts_with(' ')) value.remove_prefix(1);
      head.location = std::string(value);
    }
  }
  return head;
}

}  // namespace

BrowserStep stray(std::string bytes) { return {BrowserStep::Kind::Stray, std::move(bytes)}; }
BrowserStep idle() { return {BrowserStep::Kind::Idle}; }
BrowserStep come_back() { return {BrowserStep::Kind::ComeBack}; }
BrowserStep come_back_split(std::size_t pieces, std::chrono::milliseconds gap) {
  return {BrowserStep::Kind::ComeBack, {}, pieces, gap};
}
BrowserStep come_back_with(std::string bytes) { return {BrowserStep::Kind::ComeBack, std::move(bytes)}; }
BrowserStep pause(std::chrono::milliseconds ms) { return {BrowserStep::Kind::Pause, {}, 1, ms}; }

ScriptedBrowser::ScriptedBrowser(std::vector<BrowserStep> script) : script_(std::move(script)) {
  if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
}

ScriptedBrowser::~ScriptedBrowser() {
  if (wake_[1] >= 0) ::close(wake_[1]);  // the read end now polls as hung up, forever
  if (thread_.joinable()) thread_.join();
  if (wake_[0] >= 0) ::close(wake_[0]);
}

void ScriptedBrowser::fail_with(std::string text) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(text);
}

shell::Result<void> ScriptedBrowser::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url);
  if (failure_) return shell::fail(*failure_);
  if (started_) return {};
  if (wake_[0] < 0) return shell::fail("the scripted browser has no pipe to stop with");
  started_ = true;
  thread_ = std::thread([this, url] { run(url); });
  return {};
}

std::vector<std::string> ScriptedBrowser::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool ScriptedBrowser::finished(std::chrono::milliseconds bound) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, bound, [this] { return finished_; });
}

std::optional<std::string> ScriptedBrowser::location() const {
  std::lock_guard lock(mutex_);
  return location_;
}

int ScriptedBrowser::first_status() const {
  std::lock_guard lock(mutex_);
  return first_status_;
}

std::vector<BrowserReply> ScriptedBrowser::replies() const {
  std::lock_guard lock(mutex_);
  return replies_;
}

void ScriptedBrowser::run(std::string url) {
  bool completed = false;
  try {
    std::optional<std::string> location;
    int status = 0;
    if (auto service = parse_http_address(url)) {
      if (auto head = service_head(*service, wake_[0])) {
        status = head->status;
        location = head->location;
      }
    }
    {
      std::lock_guard lock(mutex_);
      first_status_ = status;
      location_ = location;
    }
    // Without a Location (a page instead of a redirect) the receiver is still where the opened address said
    // the service should send the browser back, so strays can reach it; there is just nothing to return with.
    std::optional<HttpAddress> receiver;
    if (location) {
      receiver = parse_http_address(*location);
    } else if (auto redirect = query_value(url, "redirect_uri")) {
      receiver = parse_http_address(*redirect);
    }
    if (receiver) {
      run_steps(receiver->port, location ? std::optional(receiver->target) : std::nullopt);
      completed = !is_stopping(wake_[0]);
    } else {
      completed = true;
    }
  } catch (...) {
    // A test browser reports what happened through its accessors; it never takes the test down.
  }
  {
    std::lock_guard lock(mutex_);
    finished_ = completed;
  }
  changed_.notify_all();
  try {
    watch_idle();
  } catch (...) {
  }
  for (Held& held : idle_) ::close(held.fd);
  idle_.clear();
}

void ScriptedBrowser::run_steps(std::uint16_t port, const std::optional<std::string>& target) {
  for (const BrowserStep& step : script_) {
    if (is_stopping(wake_[0])) return;
    switch (step.kind) {
      case BrowserStep::Kind::Stray:
        talk(port, step.bytes, 1, std::chrono::milliseconds(0));
        break;
      case BrowserStep::Kind::Idle:
        connect_idle(port);
        break;
      case BrowserStep::Kind::ComeBack:
        if (!target) break;
        talk(port, step.bytes.empty() ? ordinary_return(*target, port) : return_bytes(step.bytes, *target),
             step.pieces, step.gap);
        break;
      case BrowserStep::Kind::Pause:
        if (!sleep_unless_stopping(step.gap)) return;
        break;
    }
  }
}

void ScriptedBrowser::connect_idle(std::uint16_t port) {
  std::size_t index = add_reply({});
  int fd = connect_loopback(port, wake_[0]);
  if (fd < 0) {
    // Refused: the kernel answered the connection with a reset.
    update_reply(index, {}, {}, true, true);
    return;
  }
  idle_.push_back({fd, index});
}

void ScriptedBrowser::talk(std::uint16_t port, const std::string& bytes, std::size_t pieces,
                           std::chrono::milliseconds gap) {
  std::size_t index = add_reply({});
  int fd = connect_loopback(port, wake_[0]);
  if (fd < 0) {
    update_reply(index, {}, {}, true, true);
    return;
  }
  Exchange exchange;
  pieces = std::clamp<std::size_t>(pieces, 1, std::max<std::size_t>(bytes.size(), 1));
  std::size_t offset = 0;
  bool sending = true;
  for (std::size_t i = 0; i < pieces && sending; ++i) {
    if (i > 0 && !sleep_unless_stopping(gap)) {
      exchange.stopping = true;
      break;
    }
    std::size_t size = bytes.size() / pieces + (i < bytes.size() % pieces ? 1 : 0);
    sending = send_all(fd, std::string_view(bytes).substr(offset, size), wake_[0], exchange);
    offset += size;
    update_reply(index, exchange.sent, exchange.got, exchange.reset, exchange.ended);
  }
  // A peer that stopped reading may still have answered, or reset; read what it left either way.
  if (!exchange.stopping) read_to_end(fd, wake_[0], exchange);
  update_reply(index, exchange.sent, exchange.got, exchange.reset, exchange.ended);
  ::close(fd);
}

// After the script, the idle connections are watched until teardown, so a test sees when the receiver
// answers or closes one of them.
void ScriptedBrowser::watch_idle() {
  if (idle_.empty()) return;
  std::vector<std::size_t> open(idle_.size());
  for (std::size_t i = 0; i < idle_.size(); ++i) open[i] = i;
  std::vector<Exchange> exchanges(idle_.size());
  while (!open.empty()) {
    std::vector<pollfd> fds;
    for (std::size_t i : open) fds.push_back({idle_[i].fd, POLLIN, 0});
    fds.push_back({wake_[0], POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || fds.back().revents != 0) return;
    std::vector<std::size_t> still_open;
    for (std::size_t k = 0; k < open.size(); ++k) {
      std::size_t i = open[k];
      bool alive = fds[k].revents == 0 || take_available(idle_[i].fd, exchanges[i]);
      if (fds[k].revents != 0) {
        update_reply(idle_[i].reply, {}, exchanges[i].got, exchanges[i].reset, exchanges[i].ended);
      }
      if (alive) still_open.push_back(i);
    }
    open = std::move(still_open);
  }
  // The receiver ended every one of them; they still stay open on this side until teardown.
  pollfd wake{wake_[0], POLLIN, 0};
  while (::poll(&wake, 1, -1) < 0 && errno == EINTR) {
  }
}

bool ScriptedBrowser::sleep_unless_stopping(std::chrono::milliseconds ms) {
  auto until = std::chrono::steady_clock::now() + ms;
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
    if (left <= 0) return !is_stopping(wake_[0]);
    pollfd wake{wake_[0], POLLIN, 0};
    int n = ::poll(&wake, 1, static_cast<int>(std::min<long long>(left, 1'000'000)));
    if (n > 0) return false;
  }
}

std::size_t ScriptedBrowser::add_reply(std::string sent) {
  std::lock_guard lock(mutex_);
  replies_.push_back({std::move(sent), {}, false, false});
  return replies_.size() - 1;
}

void ScriptedBrowser::update_reply(std::size_t index, const std::string& sent, const std::string& got, bool reset,
                                   bool ended) {
  std::lock_guard lock(mutex_);
  replies_[index] = {sent, got, reset, ended};
}

}  // namespace ulvo::account::testing
