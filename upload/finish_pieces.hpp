#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "upload/call.hpp"

namespace ulvo::upload {

// Asks the service to assemble the recording from its `count` pieces; the 2xx body, or one line of text.
std::expected<std::string, std::string> finish_from_pieces(Call& call, std::string_view query, std::uint32_t count);

}  // namespace ulvo::upload
