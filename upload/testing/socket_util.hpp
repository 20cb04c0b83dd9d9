#pragma once
// Small helpers over POSIX sockets for the test peers. Loopback only.

#include <cstdint>
#include <string>

namespace ulvo::upload::testing {

// A listening socket on 127.0.0.1 with a port the kernel chose; -1 on failure.
int listen_loopback(int backlog, std::uint16_t& port);
// A blocking connection to 127.0.0.1:port, or -1.
int connect_loopback(std::uint16_t port);
// Sends everything (MSG_NOSIGNAL); false when the peer went away.
bool send_all(int fd, const char* data, std::size_t size);
// Bounded waits on every send: a peer that stops reading cannot hold a thread for ever.
void set_send_timeout(int fd, int milliseconds);
void close_fd(int& fd);

}  // namespace ulvo::upload::testing
