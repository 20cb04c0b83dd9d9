#pragma once
// A plain HTTP peer of the fake service: requests go on the wire as written, so the fake's own checks are
// what a test sees.
#include <gtest/gtest.h>
#include <httplib.h>

#include <string>
#include <utility>

namespace ulvo::upload::testing {

// A request as the store's tests write it: the bearer is added when it is sent.
struct Call {
  std::string method;
  std::string path;
  std::string body{};
  httplib::Headers headers{};
};

inline Call json_call(std::string method, std::string path, std::string body) {
  return {std::move(method), std::move(path), std::move(body), {{"Content-Type", "application/json"}}};
}

// `piece` written `times` times over, for bodies at and past a length limit.
inline std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

class FakePeer {
 public:
  enum class Paths { Encoded, AsWritten };

  // `url` is the fake's (http://127.0.0.1:PORT). AsWritten sends the path unchanged, escapes and all.
  explicit FakePeer(const std::string& url, Paths paths = Paths::Encoded)
      : client_("127.0.0.1", std::stoi(url.substr(url.rfind(':') + 1))) {
    client_.set_url_encode(paths == Paths::Encoded);
    client_.set_connection_timeout(2, 0);
    client_.set_read_timeout(5, 0);
  }

  httplib::Result attempt(const std::string& method, const std::string& path, httplib::Headers headers = {},
                          const std::string& body = {}) {
    httplib::Request request;
    request.method = method;
    request.path = path;
    request.headers = std::move(headers);
    request.body = body;
    return client_.send(request);
  }

  // The answer; a request that got none fails the test and gives an empty response.
  httplib::Response send(const std::string& method, const std::string& path, httplib::Headers headers = {},
                         const std::string& body = {}) {
    auto result = attempt(method, path, std::move(headers), body);
    EXPECT_TRUE(result) << method << " " << path << ": " << httplib::to_string(result.error());
    return result ? result.value() : httplib::Response{};
  }

  // The call with the token's bearer after its own headers; an empty token sends none.
  httplib::Response send(const Call& call, const std::string& token) {
    httplib::Headers headers = call.headers;
    if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
    return send(call.method, call.path, headers, call.body);
  }

 private:
  httplib::Client client_;
};

}  // namespace ulvo::upload::testing
