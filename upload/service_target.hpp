#pragma once
// Where one command call's requests go and what every one of them carries.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "upload/http_client.hpp"
#include "upload/texts.hpp"

namespace ulvo::upload {

class ServiceTarget {
 public:
  // Made once per command call, before any request. The base loses every trailing "/"; an id that would leave
  // its path segment ("", ".", "..") is refused, every other id is percent-encoded.
  static std::expected<ServiceTarget, std::string> make(std::string_view api_base, std::string_view recording_id,
                                                        std::string_view token,
                                                        std::optional<std::string_view> lang);

  // base + "/v1/recordings/" + encoded id + tail
  std::string recording_url(std::string_view tail) const;
  // authorization, then x-ulvo-lang (an empty value without a language)
  std::vector<Header> common_headers() const;
  const Secrets& secrets() const { return secrets_; }
  const std::string& base() const { return base_; }

 private:
  std::string base_;
  std::string encoded_id_;
  std::string authorization_;
  std::string lang_;
  Secrets secrets_;
};

// The target of a command's request record (an UploadRequest or a LiveRequest).
template <class Request>
std::expected<ServiceTarget, std::string> target_of(const Request& request) {
  return ServiceTarget::make(request.api_base, request.recording_id, request.token,
                             request.lang ? std::optional<std::string_view>(*request.lang) : std::nullopt);
}

}  // namespace ulvo::upload
