#pragma once
// The retry loop every request to the service goes through, and the sorting of failed answers.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "upload/http_client.hpp"
#include "upload/texts.hpp"
#include "upload/time.hpp"

namespace ulvo::upload {

struct UploadFailure {
  enum class Kind { Rejected, TooLarge, Conflict, Failed };
  Kind kind = Kind::Failed;
  std::string text;
  // The loop ended early because an attempt ran into the total time-out after its connection was up.
  bool timed_out = false;
};

struct RetryOptions {
  // End at the first attempt that times out once connected, instead of sending the same bytes again into
  // the same time-out. Connect time-outs are still retried.
  bool stop_at_timeout = false;
};

// Tries up to `attempts` times, waiting 2^n seconds before attempt n >= 2. Transport failures and 500-599 are
// tried again; any other status ends the loop and is returned, whatever it is. The body of the returned answer
// is decoded lossily from UTF-8 and is empty when it could not be read.
std::expected<HttpAnswer, UploadFailure> send_with_retry(HttpClient& client, const HttpRequest& request,
                                                         std::uint32_t attempts, Sleeper& sleeper,
                                                         const Secrets& secrets, RetryOptions options = {});

// 413: TooLarge; 409: Conflict with the body alone; other 4xx: Rejected; everything else: Failed.
UploadFailure classify_http_failure(std::uint16_t status, std::string_view body, const Secrets& secrets);

// The call sites' common rule: a 2xx answer's body, or the classified failure of any other final answer.
std::expected<std::string, UploadFailure> success_body(std::expected<HttpAnswer, UploadFailure> outcome,
                                                       const Secrets& secrets);

}  // namespace ulvo::upload
