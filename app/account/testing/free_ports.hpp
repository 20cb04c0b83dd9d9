#pragma once
// Ports the kernel hands out on 127.0.0.1, for tests that must never take the product's fixed ports.
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "upload/testing/socket_util.hpp"

namespace ulvo::account::testing {

// n distinct ports that were free a moment ago. All sockets stay open until every port is chosen, so the
// kernel cannot hand the same one out twice.
inline std::vector<std::uint16_t> free_ports(std::size_t n) {
  std::vector<int> sockets;
  std::vector<std::uint16_t> ports;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint16_t port = 0;
    int fd = upload::testing::listen_loopback(1, port);
    if (fd < 0) {
      for (int s : sockets) ::close(s);
      throw std::runtime_error("no free port on 127.0.0.1");
    }
    sockets.push_back(fd);
    ports.push_back(port);
  }
  for (int s : sockets) ::close(s);
  return ports;
}

}  // namespace ulvo::account::testing
