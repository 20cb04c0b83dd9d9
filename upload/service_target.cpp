/*
 * Fixes the base, id and credentials of one call up front, so that URLs and headers are then built
 * from stored strings without further checks.
 */
#include "upload/service_target.hpp"

#include "upload/percent.hpp"

namespace ulvo::upload {

std::expected<ServiceTarget, std::string> ServiceTarget::make(std::string_view api_base,
                                                              std::string_view recording_id, std::string_view token,
                                                              std::optional<std::string_view> lang) {
  // Percent-encoding leaves dots as they are, so "." and ".." would otherwise reach the URL as
  // path steps.
  if (recording_id.empty() || recording_id == "." || recording_id == "..") {
    return std::unexpected("upload failed: the recording id \"" + std::string(recording_id) +
                           "\" cannot stand in a URL");
  }
  ServiceTarget target;
  while (api_base.ends_with('/')) api_base.remove_suffix(1);
  target.base_ = std::string(api_base);
  // A slash in the id becomes %2F and so stays inside its segment.
  target.encoded_id_ = percent_encode(recording_id);
  target.authorization_ = "Bearer " + std::string(token);
  target.lang_ = lang ? std::string(*lang) : std::string();
  target.secrets_.values.emplace_back(token);
  return target;
}

// The tail is added unencoded and brings its own leading slash, as in "/audio?piece=3".
std::string ServiceTarget::recording_url(std::string_view tail) const {
  return base_ + "/v1/recordings/" + encoded_id_ + std::string(tail);
}

std::vector<Header> ServiceTarget::common_headers() const {
  return {{"authorization", authorization_}, {"x-ulvo-lang", lang_}};
}

}  // namespace ulvo::upload
