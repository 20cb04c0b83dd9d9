#pragma once
// One local file of a recording on the service: one PUT, or the multipart runs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "upload/call.hpp"
#include "upload/live_link.hpp"
#include "upload/reach.hpp"

namespace ulvo::upload {

// A file of this size still goes in one PUT; one byte more goes multipart.
inline constexpr std::uint64_t SINGLE_PUT_LIMIT = 50'331'648;

struct Sent {
  std::string body;         // the final 2xx answer: the PUT's or the multipart completion's
  std::uint64_t bytes = 0;  // the file's size, measured before any request
};

// piece 0 is the whole recording and sends `query`; any other piece sends "piece={n}" in its place.
std::expected<Sent, std::string> upload_single(Call& call, LiveLink& live, const std::filesystem::path& path,
                                               std::string_view query, ReachCounter& counter, std::uint32_t piece);

}  // namespace ulvo::upload
