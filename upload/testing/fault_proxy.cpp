#include "upload/testing/fault_proxy.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "upload/testing/socket_util.hpp"

namespace ulvo::upload::testing {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int poll_ms = 20;
constexpr std::size_t max_head = 64 * 1024;
constexpr std::size_t max_workers = 512;
constexpr auto head_wait = std::chrono::seconds(30);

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
                 std::holds_alternative<ProxyCut>(action) || std::holds_alternative<ProxyThrottle>(action));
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
  const auto* throttle = std::get_if<ProxyThrottle>(&action);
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
  // Sends in slices that keep to the throttle's rate in its direction.
  auto paced_send = [&](int to, const char* data, std::size_t size, bool up) {
    if (!throttle || throttle->client_to_server != up || throttle->bytes_per_s == 0) {
      return up ? forward_up(data, size) : send_all(to, data, size);
    }
    std::size_t slice = std::max<std::size_t>(1, throttle->bytes_per_s / 100);
    while (size > 0) {
      if (stopping_) return false;
      std::size_t now = std::min(slice, size);
      if (!(up ? forward_up(data, now) : send_all(to, data, now))) return false;
      data += now;
      size -= now;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  };

  bool open = paced_send(upstream, pending.data(), pending.size(), true);
  bool client_open = true, upstream_open = true;
  while (open && !stopping_ && (client_open || upstream_open)) {
    pollfd fds[2] = {{client_open ? client : -1, POLLIN, 0}, {upstream_open ? upstream : -1, POLLIN, 0}};
    if (::poll(fds, 2, poll_ms) <= 0) continue;
    if (client_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = receive(client, buffer, sizeof buffer);
      if (n <= 0) {
        client_open = false;
        ::shutdown(upstream, SHUT_WR);
      } else {
        open = paced_send(upstream, buffer, static_cast<std::size_t>(n), true);
      }
    }
    if (open && upstream_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      ssize_t n = receive(upstream, buffer, sizeof buffer);
      if (n <= 0) {
        upstream_open = false;
        ::shutdown(client, SHUT_WR);
      } else {
        open = paced_send(client, buffer, static_cast<std::size_t>(n), false);
      }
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
