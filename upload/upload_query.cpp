#include "upload/upload_query.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "upload/percent.hpp"

namespace ulvo::upload {

std::string seconds_text(double seconds) {
  if (std::isnan(seconds)) return "NaN";
  if (std::isinf(seconds)) return seconds < 0 ? "-inf" : "inf";
  // Fixed notation without a precision is the shortest text that reads back as the same double. The widest
  // values need 309 digits before the point (1.8e308) or 326 characters after "0." (5e-324).
  std::array<char, 340> buffer{};
  auto [end, error] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), seconds, std::chars_format::fixed);
  if (error != std::errc{}) return "NaN";  // cannot happen with this buffer
  return std::string(buffer.data(), end);
}

std::string upload_query(const UploadRequest& request) {
  std::string query = "interruptions=" + std::to_string(request.interruptions);
  if (request.duration_sec) query += "&durationSec=" + seconds_text(*request.duration_sec);
  if (request.wall_clock_sec) query += "&wallClockSec=" + seconds_text(*request.wall_clock_sec);
  query += "&client=" + percent_encode(request.client);
  return query;
}

}  // namespace ulvo::upload
