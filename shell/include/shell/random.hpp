#pragma once
// Secrets and tokens from the kernel's random source: page-load secrets, window tokens, launch keys.
#include <string>

#include <shell/json.hpp>

namespace shell {

// 128 bits from getrandom() as 32 lower-case hex digits.
Result<std::string> random_secret();

}  // namespace shell
