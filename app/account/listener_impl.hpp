#pragma once
// What a Listener owns: its own event loop, run only inside receive_redirect on the caller's thread, and
// the bound socket. The loop is declared first so that it outlives the acceptor registered with it.
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <fcntl.h>

#include <cstdint>

#include "account/receiver.hpp"

namespace ulvo::account {

// Asio opens sockets without close-on-exec; a browser or helper the application starts must not inherit the
// listener or a connection and keep the port open after we are done with it.
inline void keep_from_children(int descriptor) { ::fcntl(descriptor, F_SETFD, FD_CLOEXEC); }

struct Listener::Impl {
  asio::io_context io;
  asio::ip::tcp::acceptor acceptor{io};
  std::uint16_t port = 0;
};

}  // namespace ulvo::account
