#include "random_token.hpp"

#include <shell/random.hpp>

namespace shell::loopback {

// The core's page-load secrets and the host's tokens come from the same source.
Result<std::string> random_token() { return random_secret(); }

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace shell::loopback
