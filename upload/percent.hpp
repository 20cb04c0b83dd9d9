#pragma once
#include <string>
#include <string_view>

namespace ulvo::upload {

// Keeps only the unreserved characters A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX (upper case).
std::string percent_encode(std::string_view text);

}  // namespace ulvo::upload
