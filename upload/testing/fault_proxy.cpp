#include "upload/testing/fault_proxy.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <string>

#include "upload/testing/socket_util.hpp"

namespace ulvo::upload::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int poll_ms = 20;
constexpr std::size_t max_head = 64 * 1024;
constexpr std::size_t max_workers = 512;
constexpr auto head_wait = std::chrono::seconds(30);
constexpr std::size_t max_queued = 4 * 1024 * 1024;  // per direction, waiting for its delay or its pace

// -1 on failure, 0 at end of stream, else the byte count.
ssize_t receive(int fd, char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::recv(fd, buffer, size, 0);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

bool readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) > 0;
}

// Reads and drops what the peer sends until it closes, we stop, or the time is up.
void drain(int fd, const std::atomic<bool>& stopping, std::chrono::milliseconds limit) {
  char buffer[16384];
  auto until = Clock::now() + limit;
  while (!stopping && Clock::now() < until) {
    if (!readable(fd, poll_ms)) continue;
    if (receive(fd, buffer, sizeof buffer) <= 0) return;
  }
}

// Bytes read from one side and not yet sent to the other.
struct Block {
  Clock::time_point due;  // read time plus the direction's delay
  std::string bytes;
  std::size_t sent = 0;
};

// One direction of a relayed connection.
struct Direction {
  explicit Direction(bool client_to_server) : up(client_to_server) {}

  void take(const char* data, std::size_t size) {
    if (size == 0) return;
    queue.push_back({Clock::now() + delay, std::string(data, size)});
    queued += size;
  }
  // The poll's time-out: at most `longest`, and no later than the front block may go.
  int wake_in_ms(int longest) const {
    if (queue.empty()) return longest;
    Clock::time_point at = queue.front().due;
    if (bytes_per_s > 0) at = std::max(at, next_slot);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, longest));
  }

  bool up;
  std::chrono::milliseconds delay{0};
  std::size_t bytes_per_s = 0;  // 0: no cap
  std::deque<Block> queue;
  std::size_t queued = 0;
  Clock::time_point next_slot{};  // when the pace lets the next slice go
  bool reading = true;            // its side has not closed
  bool closed_on = false;         // its side's close was passed on
};

void reset_close(int& fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  close_fd(fd);
}

}  // namespace

std::unique_ptr<FaultProxy> FaultProxy::start(std::uint16_t upstream_port) {
  std::unique_ptr<FaultProxy> proxy(new FaultProxy());
  proxy->upstream_ = upstream_port;
  proxy->listener_ = listen_loopback(64, proxy->port_);
  if (proxy->listener_ < 0) return nullptr;
  proxy->acceptor_ = std::thread([p = proxy.get()] { p->accept_loop(); });
  return proxy;
}

FaultProxy::~FaultProxy() { stop(); }

void FaultProxy::stop() {
  if (stopping_.exchange(true)) return;
  if (acceptor_.joinable()) acceptor_.join();
  close_fd(listener_);
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (std::thread& worker : workers) worker.join();
}

void FaultProxy::add_rule(ProxyRule rule) {
  std::lock_guard lock(mutex_);
  rules_.push_back({std::move(rule), 0});
}

void FaultProxy::clear_rules() {
  std::lock_guard lock(mutex_);
  rules_.clear();
}

std::vector<std::string> FaultProxy::heads() const {
  std::lock_guard lock(mutex_);
  return heads_;
}

void FaultProxy::accept_loop() {
  while (!stopping_) {
    if (!readable(listener_, poll_ms)) continue;
    int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::size_t index = ++accepted_;
    std::lock_guard lock(mutex_);
    if (workers_.size() >= max_workers) {
      ::close(client);
      continue;
    }
    workers_.emplace_back([this, client, index] { serve(client, index); });
  }
}

ProxyAction FaultProxy::choose(std::size_t index, std::string_view request_line) {
  std::lock_guard lock(mutex_);
  std::optional<ProxyAction> chosen;
  for (Armed& armed : rules_) {
    const ProxyRule& rule = armed.rule;
    bool matched = rule.connection ? *rule.connection == index : (rule.request && rule.request(request_line));
    if (!matched) continue;
    std::uint32_t count = ++armed.matches;
    bool fires = rule.fire == Fire::Every || (rule.fire == Fire::Nth && count == rule.n) ||
                 (rule.fire == Fire::FromNth && count >= rule.n);
    if (fires && !chosen) chosen = rule.action;
  }
  return chosen.value_or(ProxyPass{});
}

void FaultProxy::serve(int client, std::size_t index) {
  set_send_timeout(client, 5000);
  // The head first: rules may match its request line, and it is recorded byte for byte.
  std::string pending;
  char buffer[65536];
  std::size_t head_end = std::string::npos;
  auto give_up = Clock::now() + head_wait;
  while (head_end == std::string::npos) {
    if (stopping_ || Clock::now() > give_up || pending.size() > max_head) {
      close_fd(client);
      return;
    }
    if (!readable(client, poll_ms)) continue;
    ssize_t n = receive(client, buffer, sizeof buffer);
    if (n <= 0) {
      close_fd(client);
      return;
    }
    pending.append(buffer, static_cast<std::size_t>(n));
    head_end = pending.find("\r\n\r\n");
  }
  std::string head = pending.substr(0, head_end + 4);
  {
    std::lock_guard lock(mutex_);
    if (heads_.size() < 10000) heads_.push_back(head);
  }
  ProxyAction action = choose(index, std::string_view(head).substr(0, head.find("\r\n")));

  // A tunnel: we answer the CONNECT ourselves, and what follows is relayed as bytes, never read as requests.
  bool tunnel = head.starts_with("CONNECT ") &&
                (std::holds_alternative<ProxyPass>(action) || std::holds_alternative<ProxyTunnel>(action) ||
                 std::holds_alternative<ProxyCut>(action) || std::holds_alternative<ProxyThrottle>(action) ||
                 std::holds_alternative<ProxyLink>(action));
  std::optional<ProxyCut> tunnel_cut;
  if (tunnel) {
    static constexpr std::string_view established = "HTTP/1.1 200 Connection established\r\n\r\n";
    if (!send_all(client, established.data(), established.size())) {
      close_fd(client);
      return;
    }
    pending.erase(0, head.size());
    if (const auto* shaped = std::get_if<ProxyTunnel>(&action)) {
      if (shaped->then == ProxyTunnel::Then::Drop) {
        // FIN, so that the client reads the 200 before it finds the tunnel closed.
        ::shutdown(client, SHUT_WR);
        drain(client, stopping_, std::chrono::seconds(1));
        close_fd(client);
        return;
      }
      if (shaped->then == ProxyTunnel::Then::Cut) tunnel_cut = ProxyCut{shaped->after_bytes, true};
    }
  }

  if (auto* raw = std::get_if<ProxyRawReply>(&action)) {
    send_all(client, raw->bytes.data(), raw->bytes.size());
    ::shutdown(client, SHUT_WR);
    drain(client, stopping_, std::chrono::seconds(2));
    close_fd(client);
    return;
  }
  if (std::holds_alternative<ProxyStall>(action)) {
    drain(client, stopping_, std::chrono::seconds(60));
    close_fd(client);
    return;
  }

  int upstream = connect_loopback(upstream_);
  if (upstream < 0) {
    reset_close(client);
    return;
  }
  set_send_timeout(upstream, 5000);
  const auto* cut = tunnel_cut ? &*tunnel_cut : std::get_if<ProxyCut>(&action);
  std::size_t forwarded = 0;

  // Forwards client bytes, honouring a cut; false once the connection is to end.
  auto forward_up = [&](const char* data, std::size_t size) {
    if (cut) {
      std::size_t room = cut->after_bytes - std::min(cut->after_bytes, forwarded);
      std::size_t now = std::min(room, size);
      if (now > 0 && !send_all(upstream, data, now)) return false;
      forwarded += now;
      if (forwarded >= cut->after_bytes) {
        close_fd(upstream);
        if (cut->reset) {
          reset_close(client);
        } else {
          ::shutdown(client, SHUT_WR);
          drain(client, stopping_, std::chrono::seconds(1));
          close_fd(client);
        }
        return false;
      }
      return true;
    }
    forwarded += size;
    return send_all(upstream, data, size);
  };

  // Each direction's blocks wait in its queue until their delay has passed, then go out paced. Unshaped, a
  // block leaves in the same turn it arrived.
  Direction up{true}, down{false};
  if (const auto* throttle = std::get_if<ProxyThrottle>(&action)) {
    (throttle->client_to_server ? up : down).bytes_per_s = throttle->bytes_per_s;
  } else if (const auto* link = std::get_if<ProxyLink>(&action)) {
    up.delay = link->up_delay;
    up.bytes_per_s = link->up_bytes_per_s;
    down.delay = link->down_delay;
    down.bytes_per_s = link->down_bytes_per_s;
  }
  // Sends what is due and what the pace allows; false once the connection is to end.
  auto release = [&](Direction& d) {
    while (!d.queue.empty()) {
      auto now = Clock::now();
      Block& block = d.queue.front();
      if (block.due > now || (d.bytes_per_s > 0 && d.next_slot > now)) return true;
      std::size_t n = block.bytes.size() - block.sent;
      // Slices of a hundredth of a second's worth keep the rate even within a block.
      if (d.bytes_per_s > 0) n = std::min(n, std::max<std::size_t>(1, d.bytes_per_s / 100));
      const char* data = block.bytes.data() + block.sent;
      if (!(d.up ? forward_up(data, n) : send_all(client, data, n))) return false;
      if (d.bytes_per_s > 0) {
        auto spent = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
            static_cast<double>(n) / static_cast<double>(d.bytes_per_s)));
        // A late wake-up may catch up one slice, never more: the rate is a cap.
        d.next_slot = std::max(d.next_slot, now - std::chrono::milliseconds(10)) + spent;
      }
      d.queued -= n;
      block.sent += n;
      if (block.sent == block.bytes.size()) d.queue.pop_front();
    }
    return true;
  };
  // A side's close reaches the other once everything that side sent before it has.
  auto pass_close = [](Direction& d, int to) {
    if (d.reading || !d.queue.empty() || d.closed_on) return;
    ::shutdown(to, SHUT_WR);
    d.closed_on = true;
  };

  up.take(pending.data(), pending.size());
  bool open = release(up);
  while (open && !stopping_ && (up.reading || down.reading || !up.queue.empty() || !down.queue.empty())) {
    // A full queue stops reading from its side, which then waits as it would behind a slow link.
    bool read_client = up.reading && up.queued < max_queued;
    bool read_upstream = down.reading && down.queued < max_queued;
    pollfd fds[2] = {{read_client ? client : -1, POLLIN, 0}, {read_upstream ? upstream : -1, POLLIN, 0}};
    int ready = ::poll(fds, 2, std::min(up.wake_in_ms(poll_ms), down.wake_in_ms(poll_ms)));
    if (ready > 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = receive(client, buffer, sizeof buffer);
      if (n <= 0) {
        up.reading = false;
      } else {
        up.take(buffer, static_cast<std::size_t>(n));
      }
    }
    if (ready > 0 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = receive(upstream, buffer, sizeof buffer);
      if (n <= 0) {
        down.reading = false;
      } else {
        down.take(buffer, static_cast<std::size_t>(n));
      }
    }
    open = release(up) && release(down);
    if (open) {
      pass_close(up, upstream);
      pass_close(down, client);
    }
  }
  close_fd(upstream);
  close_fd(client);
}

std::unique_ptr<BacklogFullListener> BacklogFullListener::start() {
  std::unique_ptr<BacklogFullListener> listener(new BacklogFullListener());
  listener->listener_ = listen_loopback(0, listener->port_);
  if (listener->listener_ < 0) return nullptr;
  // Connect until a connection no longer completes: the accept queue is then full and further SYNs are dropped.
  for (int i = 0; i < 16; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(listener->port_);
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (rc != 0 && errno != EINPROGRESS) {
      ::close(fd);
      break;
    }
    pollfd p{fd, POLLOUT, 0};
    bool done = rc == 0 || ::poll(&p, 1, 200) > 0;
    int error = 0;
    socklen_t length = sizeof error;
    if (done) ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    if (!done || error != 0) {
      ::close(fd);
      break;
    }
    listener->fillers_.push_back(fd);
  }
  return listener;
}

BacklogFullListener::~BacklogFullListener() {
  for (int& fd : fillers_) close_fd(fd);
  close_fd(listener_);
}

}  // namespace ulvo::upload::testing
