#pragma once
// What the loopback tests share: a fake service (fronted by the fault proxy), fake time, a client with short
// time-outs, and requests built the way the upload flows build them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "upload/http_client.hpp"
#include "upload/retry.hpp"
#include "upload/service_target.hpp"
#include "upload/testing/fake_service.hpp"
#include "upload/testing/fake_time.hpp"

namespace ulvo::upload::testing {

using namespace std::chrono_literals;

inline HttpSettings test_settings() {
  HttpSettings settings;
  settings.connect_timeout = 500ms;
  settings.total_timeout = 3000ms;
  settings.environment_proxy = false;
  return settings;
}

inline std::vector<std::byte> random_bytes(std::size_t size, unsigned seed = 7) {
  // Four bytes from each draw: tens of MiB of test audio must not cost seconds in a debug build.
  std::mt19937 generator(seed);
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; i += 4) {
    std::uint32_t word = generator();
    for (std::size_t k = 0; k < 4 && i + k < size; ++k) bytes[i + k] = static_cast<std::byte>(word >> (8 * k));
  }
  return bytes;
}

inline std::string as_string(std::span<const std::byte> bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

inline std::span<const std::byte> as_bytes(const std::string& text) {
  return std::as_bytes(std::span(text.data(), text.size()));
}

class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeService::start({.front = true, .token = "T"});
    ASSERT_TRUE(fake);
  }
  void TearDown() override {
    if (fake) fake->stop();
  }

  ServiceTarget target(const std::string& id = "r1", std::optional<std::string> lang = "de",
                       const std::string& token = "T", std::string base = {}) {
    if (base.empty()) base = fake->url() + "/";
    auto made = ServiceTarget::make(base, id, token, lang ? std::optional<std::string_view>(*lang) : std::nullopt);
    EXPECT_TRUE(made) << made.error();
    return *made;
  }

  HttpClient client(HttpSettings settings = test_settings()) {
    auto opened = HttpClient::open(settings);
    EXPECT_TRUE(opened);
    return std::move(*opened);
  }

  // The whole-file PUT of the one-file road.
  HttpRequest put_audio(const ServiceTarget& where, std::span<const std::byte> body,
                        const std::string& query = "interruptions=0&client=x") {
    HttpRequest request{Method::Put, where.recording_url("/audio?" + query), where.common_headers(), body};
    request.headers.push_back({"content-type", "audio/ogg"});
    return request;
  }

  // The bodiless POST that asks which chunks are held.
  HttpRequest open_chunks(const ServiceTarget& where) {
    return HttpRequest{Method::Post, where.recording_url("/audio/chunks"), where.common_headers(), std::nullopt};
  }

  std::expected<HttpAnswer, UploadFailure> send(const HttpRequest& request, std::uint32_t attempts,
                                                const ServiceTarget& where) {
    HttpClient c = client();
    return send_with_retry(c, request, attempts, time, where.secrets());
  }

  std::size_t logged(const std::string& route) {
    std::size_t n = 0;
    for (const LogEntry& entry : fake->log()) n += entry.route == route;
    return n;
  }

  std::unique_ptr<FakeService> fake;
  FakeTime time;
};

}  // namespace ulvo::upload::testing
