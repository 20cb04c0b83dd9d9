#pragma once
#include <string>

#include <shell/json.hpp>

namespace shell::loopback {

// 128 bits from the kernel's random source as 32 lower-case hex digits.
Result<std::string> random_token();

// Compares two texts in time that depends only on their lengths (for the launch key).
bool same_secret(std::string_view a, std::string_view b);

}  // namespace shell::loopback
