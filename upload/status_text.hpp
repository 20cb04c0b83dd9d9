#pragma once
#include <cstdint>
#include <string>

namespace ulvo::upload {

// "{code} {reason}" from our own table, never from the status line the server sent.
std::string status_text(std::uint16_t status);

}  // namespace ulvo::upload
