#pragma once
// The records exchanged with the page and with the service, and their strict readers and compact writers.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/strict_json.hpp"
#include "upload/texts.hpp"

namespace ulvo::upload {

struct LiveRequest {
  std::string api_base;
  std::string token;
  std::string recording_id;
  std::string path;
  std::optional<std::string> lang;
};

struct UploadRequest {
  std::string api_base;
  std::string token;
  std::string recording_id;
  std::string path;
  std::optional<double> duration_sec;
  std::optional<double> wall_clock_sec;
  std::int64_t interruptions = 0;
  std::optional<std::string> mime;
  std::string client;
  std::optional<std::string> lang;
};

struct HeldStream {
  std::uint32_t stream = 0;
  std::vector<std::uint64_t> chunks;
  std::uint64_t reach = 0;
};

struct Held {
  std::vector<HeldStream> held;
  std::uint64_t max = 0;
};

struct Answer {
  std::optional<std::string> status;
  std::optional<std::string> error;
};

struct Begun {
  std::string upload_id;
  std::uint64_t part_size = 0;
  std::optional<std::uint32_t> total_parts;
  std::vector<std::uint32_t> have;
};

struct UploadResult {
  std::uint64_t bytes = 0;
  std::optional<std::string> status;
  std::optional<std::string> error;
};

struct LiveResult {
  std::uint32_t sent = 0;
  std::uint64_t held = 0;
  std::uint64_t before = 0;
  std::uint64_t reach = 0;
  std::optional<std::string> failed;
};

// The page's `req`, already parsed by the shell (a key given twice there keeps its later value). The message
// is the reader's; the shell wraps it in its own "invalid args" text.
std::expected<LiveRequest, std::string> read_live_request(const Json& req);
std::expected<UploadRequest, std::string> read_upload_request(const Json& req);

// The body of a 2xx answer: one JSON value, no key twice, nothing but whitespace after it.
std::expected<Held, std::string> read_held(std::string_view body, const Secrets& secrets);
std::expected<Answer, std::string> read_answer(std::string_view body, const Secrets& secrets);
std::expected<Begun, std::string> read_begun(std::string_view body, const Secrets& secrets);

// Compact JSON, keys in table order, absent keys left out (but `failed`, which is null when nothing failed).
Json upload_result_json(const UploadResult& result);
Json live_result_json(const LiveResult& result);
std::string write_upload_result(const UploadResult& result);
std::string write_live_result(const LiveResult& result);

}  // namespace ulvo::upload
