#pragma once
// One libcurl easy handle per command call. Nothing here speaks of uploads.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "upload/http_error.hpp"

namespace ulvo::upload {

// Runs curl_global_init once and makes the process ignore SIGPIPE. Call it at start-up, before any thread.
void init_http();

struct HttpSettings {
  std::chrono::milliseconds connect_timeout{15'000};  // 0: libcurl's own default
  std::chrono::milliseconds total_timeout{180'000};   // per request: every redirect hop until the body is read
  long max_redirects = 10;
  std::size_t answer_body_limit = 4 * 1024 * 1024;
  std::optional<std::filesystem::path> trust_ca;  // tests only: trust this CA instead of the system store
  bool environment_proxy = true;                  // tests set false
  // Tests only: this proxy for every host, whatever https_proxy and no_proxy say; environment_proxy is then moot.
  std::optional<std::string> proxy;
};

enum class Method { Get, Post, Put, Delete };
const char* method_name(Method method);

struct Header {
  std::string name;
  std::string value;
};

struct HttpRequest {
  Method method = Method::Get;
  std::string url;
  std::vector<Header> headers;
  std::optional<std::span<const std::byte>> body;  // borrowed, never copied
};

struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;  // raw bytes; empty when the body could not be read
  std::optional<HttpError> body_error;
};

// Header names must be HTTP tokens; values may hold only HTAB, 0x20-0x7E and bytes from 0x80 up. The failure
// names the header, never its value.
std::expected<void, HttpError> validate_headers(const std::vector<Header>& headers);

class HttpClient {
 public:
  static std::expected<HttpClient, HttpError> open(const HttpSettings& settings, std::stop_token stop = {});

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // Blocks the calling thread. One thread at a time; requests of one client share its connection.
  std::expected<HttpAnswer, HttpError> send(const HttpRequest& request);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The client of a live push or abandon: the call's settings, or "upload failed: {description}".
std::expected<HttpClient, std::string> build_http_client(const HttpSettings& settings, std::stop_token stop = {});

}  // namespace ulvo::upload
