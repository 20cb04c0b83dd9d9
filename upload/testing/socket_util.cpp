/*
 * Wraps plain POSIX calls so that test peers can open, write to, close and break off TCP
 * connections on 127.0.0.1. The two openers return -1 with nothing left open when a step fails;
 * otherwise the descriptor belongs to the caller, who can release it with close_fd.
 * shut_loopback_connection is the exception: it is handed no descriptor and finds one by walking
 * /proc/self/fd, so it needs Linux's proc file system.
 */
#include "upload/testing/socket_util.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace ulvo::upload::testing {

int listen_loopback(int backlog, std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  // Port 0 lets the kernel choose at bind, so only getsockname can tell which port it became;
  // `port` is written on full success only.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    return -1;
  }
  port = ntohs(address.sin_port);
  return fd;
}

int connect_loopback(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    // A signal before any byte moved is retried. Any other error, an expired send timeout
    // included, gives false, and part of the data may already have gone out.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void set_send_timeout(int fd, int milliseconds) {
  // Split into seconds and microseconds: 1500 becomes {1, 500000}. Zero means no limit to the
  // kernel.
  timeval tv{milliseconds / 1000, (milliseconds % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  // Resetting to -1 makes a second call harmless, where closing the old number again could hit a
  // descriptor opened since.
  fd = -1;
}

namespace {

bool is_loopback_end(const sockaddr_in& address, std::uint16_t port) {
  return address.sin_family == AF_INET && address.sin_addr.s_addr == htonl(INADDR_LOOPBACK) &&
         ntohs(address.sin_port) == port;
}

}  // namespace

bool shut_loopback_connection(std::uint16_t local_port, std::uint16_t peer_port) {
  DIR* fds = ::opendir("/proc/self/fd");
  if (!fds) return false;
  bool shut = false;
  while (dirent* item = ::readdir(fds)) {
    char* end = nullptr;
    long fd = std::strtol(item->d_name, &end, 10);
    // Skips "." and "..", which are no numbers, and the descriptor that this very listing holds
    // open.
    if (end == item->d_name || *end != '\0' || fd == ::dirfd(fds)) continue;
    struct stat info {};
    if (::fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_in local{}, peer{};
    socklen_t local_length = sizeof local, peer_length = sizeof peer;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_length) != 0 ||
        ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0) {
      // Listening and unconnected sockets have no peer and end up here.
      continue;
    }
    if (is_loopback_end(local, local_port) && is_loopback_end(peer, peer_port)) {
      // Shut, not closed: the number stays with its owner, who still has to close it, so it cannot
      // be reused underneath them.
      shut = ::shutdown(static_cast<int>(fd), SHUT_RDWR) == 0;
      break;
    }
  }
  ::closedir(fds);
  return shut;
}

}  // namespace ulvo::upload::testing
