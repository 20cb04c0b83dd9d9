/*
 * Sends a request up to a given number of times and turns what comes back into a body or a sorted
 * failure. send_with_retry deals with transport errors and 5xx answers itself, but a 404 leaves it
 * as a value, not as an error. Its result therefore goes through success_body, which lets 2xx
 * bodies pass and hands other statuses to classify_http_failure. Answer bodies are quoted in
 * failure texts through quote_body, which is given the secrets.
 */
#include "upload/retry.hpp"

#include "upload/status_text.hpp"

namespace ulvo::upload {

namespace {
constexpr std::size_t body_quote_limit = 300;
constexpr std::size_t conflict_quote_limit = 200;

std::string http_text(std::string_view lead, std::uint16_t status, std::string_view body, const Secrets& secrets) {
  return std::string(lead) + " HTTP " + status_text(status) + ": " + quote_body(body, body_quote_limit, secrets);
}
}  // namespace

std::expected<HttpAnswer, UploadFailure> send_with_retry(HttpClient& client, const HttpRequest& request,
                                                         std::uint32_t attempts, Sleeper& sleeper,
                                                         const Secrets& secrets, RetryOptions options) {
  // Holds the latest failure, so the final message tells of the last attempt, not the first.
  std::string last_text;
  std::uint32_t made = 0;
  for (std::uint32_t n = 1; n <= attempts; ++n) {
    if (n >= 2) {
      // Attempt 2 waits 4 seconds and attempt 3 waits 8; the cap of 30 keeps the shift within 64
      // bits for large attempt counts.
      auto wait = std::chrono::seconds(std::uint64_t{1} << std::min<std::uint32_t>(n, 30));
      // A false result ends the loop before the next send, so made is n - 1 here.
      if (!sleeper.sleep_for(std::chrono::duration_cast<std::chrono::milliseconds>(wait))) {
        return std::unexpected(UploadFailure{UploadFailure::Kind::Failed,
                                             last_text + " (stopped after " + std::to_string(made) + " attempts)"});
      }
    }
    ++made;
    auto sent = client.send(request);
    if (!sent) {
      last_text = "upload failed: " + describe_http_error(sent.error());
      if (options.stop_at_timeout && sent.error().kind == HttpError::Kind::Timeout) {
        return std::unexpected(UploadFailure{UploadFailure::Kind::Failed, last_text, /*timed_out=*/true});
      }
      continue;
    }
    HttpAnswer answer = std::move(*sent);
    answer.body = lossy_utf8(answer.body);
    if (answer.status >= 500 && answer.status <= 599) {
      last_text = http_text("upload failed:", answer.status, answer.body, secrets);
      continue;
    }
    return answer;
  }
  return std::unexpected(
      UploadFailure{UploadFailure::Kind::Failed, last_text + " (after " + std::to_string(attempts) + " attempts)"});
}

UploadFailure classify_http_failure(std::uint16_t status, std::string_view body, const Secrets& secrets) {
  // 413 and 409 are tested before the 4xx range, which would otherwise sort them as Rejected.
  if (status == 413) return {UploadFailure::Kind::TooLarge, http_text("upload rejected:", status, body, secrets)};
  if (status == 409) return {UploadFailure::Kind::Conflict, quote_body(body, conflict_quote_limit, secrets)};
  if (status >= 400 && status <= 499) {
    return {UploadFailure::Kind::Rejected, http_text("upload rejected:", status, body, secrets)};
  }
  return {UploadFailure::Kind::Failed, http_text("upload failed:", status, body, secrets)};
}

std::expected<std::string, UploadFailure> success_body(std::expected<HttpAnswer, UploadFailure> outcome,
                                                       const Secrets& secrets) {
  // Passed on unchanged, so kind and timed_out survive.
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  if (outcome->status >= 200 && outcome->status <= 299) return std::move(outcome->body);
  return std::unexpected(classify_http_failure(outcome->status, outcome->body, secrets));
}

}  // namespace ulvo::upload
