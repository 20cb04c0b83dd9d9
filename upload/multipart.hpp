#pragma once
// One multipart run: begin (or resume), check the service's plan, send the missing parts, complete.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "upload/call.hpp"
#include "upload/reach.hpp"
#include "upload/retry.hpp"

namespace ulvo::upload {

// The completion's 2xx body, or the failure; a 409 on any request is the Conflict kind, which makes the
// caller begin once more.
std::expected<std::string, UploadFailure> upload_multipart(Call& call, const std::filesystem::path& path,
                                                           std::string_view query, ReachCounter& counter,
                                                           std::uint64_t size, std::uint32_t piece);

}  // namespace ulvo::upload
