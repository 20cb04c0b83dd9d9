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
// Shuts both ways (FIN) this process's socket of the live connection 127.0.0.1:local_port <-> 127.0.0.1:peer_port,
// found among its open files: for a server whose library gives its handlers no hold on the socket. False when
// none is open.
bool shut_loopback_connection(std::uint16_t local_port, std::uint16_t peer_port);

}  // namespace ulvo::upload::testing
