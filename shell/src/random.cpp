/*
 * Makes a 32-character lowercase hex string from 16 bytes of kernel randomness, or fails without
 * returning a partial one.
 */
#include <shell/random.hpp>

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace shell {

Result<std::string> random_secret() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    // getrandom may deliver fewer bytes than asked, so each round fills only the rest.
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(std::string("the system's random source failed: ") + std::strerror(errno));
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * sizeof bytes);
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

}  // namespace shell
