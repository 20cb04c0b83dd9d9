/*
 * Posts the number of pieces as JSON and turns the outcome into the 2xx body or one line of text.
 * The result is sorted in a fixed order: no answer at all, then 2xx, then 409, then every other
 * status through classify_http_failure.
 */
#include "upload/finish_pieces.hpp"

#include "upload/retry.hpp"

namespace ulvo::upload {
namespace {
constexpr std::uint32_t attempts = 3;
constexpr std::size_t conflict_quote_limit = 300;
}  // namespace

std::expected<std::string, std::string> finish_from_pieces(Call& call, std::string_view query, std::uint32_t count) {
  const Secrets& secrets = call.target.secrets();
  // The request only borrows these bytes, so body must live until send_with_retry returns.
  std::string body = "{\"count\":" + std::to_string(count) + "}";
  std::vector<Header> headers = call.target.common_headers();
  // The statuses the page tells apart in a rejection text.
  headers.push_back({"x-ulvo-knows", "401,404,410,413,422"});
  headers.push_back({"content-type", "application/json"});
  HttpRequest request{Method::Post, call.target.recording_url("/audio/pieces?" + std::string(query)),
                      std::move(headers), std::as_bytes(std::span(body.data(), body.size()))};

  auto outcome = send_with_retry(call.client, request, attempts, call.sleeper, secrets);
  if (!outcome) return std::unexpected(std::move(outcome.error().text));
  if (outcome->status >= 200 && outcome->status <= 299) return std::move(outcome->body);
  // Taken before the general classification so that the text can name the count.
  if (outcome->status == 409) {
    return std::unexpected("upload failed: the " + std::to_string(count) + " pieces are not all in place yet: " +
                           quote_body(outcome->body, conflict_quote_limit, secrets));
  }
  return std::unexpected(classify_http_failure(outcome->status, outcome->body, secrets).text);
}

}  // namespace ulvo::upload
