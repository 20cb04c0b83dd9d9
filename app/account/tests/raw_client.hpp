#pragma once
// A browser reduced to a socket: connects to 127.0.0.1, sends exact bytes, and reads exact bytes back until
// the receiver closes, telling a clean end from a reset. Every wait is bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "upload/testing/socket_util.hpp"

namespace ulvo::account::testing {

struct Received {
  std::string bytes;
  bool closed = false;     // the receiver's FIN arrived
  bool reset = false;      // ECONNRESET instead of a clean end
  bool timed_out = false;  // neither within the bound
};

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : fd_(upload::testing::connect_loopback(port)) {}
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { close(); }

  bool connected() const { return fd_ >= 0; }

  // False when the receiver went away; never a SIGPIPE.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  void shutdown_write() { ::shutdown(fd_, SHUT_WR); }

  // Everything until the receiver closes, or until `bound` passes.
  Received read_to_end(std::chrono::milliseconds bound = std::chrono::seconds(10)) {
    Received received;
    const auto until = std::chrono::steady_clock::now() + bound;
    char chunk[4096];
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        received.timed_out = true;
        return received;
      }
      pollfd wanted{fd_, POLLIN, 0};
      const int ready = ::poll(&wanted, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) {
        received.timed_out = true;
        return received;
      }
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got > 0) {
        received.bytes.append(chunk, static_cast<std::size_t>(got));
      } else if (got == 0) {
        received.closed = true;
        return received;
      } else if (errno != EINTR) {
        received.reset = errno == ECONNRESET;
        if (!received.reset) received.timed_out = true;
        return received;
      }
    }
  }

  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

// A plain listening socket on 127.0.0.1:port, holding the port the way another program would.
class PortHolder {
 public:
  explicit PortHolder(std::uint16_t port) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 4) != 0)) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  PortHolder(const PortHolder&) = delete;
  PortHolder& operator=(const PortHolder&) = delete;
  ~PortHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool holding() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace ulvo::account::testing
