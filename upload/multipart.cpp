/*
 * Uploads one file in parts laid out by the service and skips those it already holds, so a broken
 * upload can go on. upload_multipart begins with the file's size, checks the returned plan against
 * it, puts the missing parts in order and then completes; the first failure ends the call. The
 * requests go through one helper that retries and yields a body or an UploadFailure. The shared
 * counter starts at what the service holds and grows with each accepted part.
 */
#include "upload/multipart.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "upload/file_range.hpp"
#include "upload/percent.hpp"

namespace ulvo::upload {
namespace {

constexpr std::uint32_t attempts = 3;
constexpr std::size_t begin_reader_quote_limit = 300;

std::vector<Header> headers_with(const Call& call, std::string_view name, std::string_view value) {
  std::vector<Header> headers = call.target.common_headers();
  headers.push_back({std::string(name), std::string(value)});
  return headers;
}

std::expected<std::string, UploadFailure> send(Call& call, HttpRequest request) {
  const Secrets& secrets = call.target.secrets();
  return success_body(send_with_retry(call.client, request, attempts, call.sleeper, secrets), secrets);
}

UploadFailure failed(std::string text) { return UploadFailure{UploadFailure::Kind::Failed, std::move(text)}; }

std::string begin_body(const Call& call, std::uint64_t size) {
  // nlohmann::json keeps its keys sorted, so "mime" comes before "totalBytes".
  nlohmann::json body = {{"mime", call.mime}, {"totalBytes", size}};
  // The replace handler puts U+FFFD for invalid UTF-8 in the mime text, where the default handler
  // would throw.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::expected<std::string, UploadFailure> upload_multipart(Call& call, const std::filesystem::path& path,
                                                           std::string_view query, ReachCounter& counter,
                                                           std::uint64_t size, std::uint32_t piece) {
  const std::string mp = "/audio/multipart";

  // 1. Begin, or resume what the service already holds of this file.
  std::string body = begin_body(call, size);
  // Piece 0 stands for no piece number and adds no query; 3 gives "/audio/multipart?piece=3".
  HttpRequest begin{Method::Post,
                    call.target.recording_url(piece == 0 ? mp : mp + "?piece=" + std::to_string(piece)),
                    headers_with(call, "content-type", "application/json"),
                    std::as_bytes(std::span(body.data(), body.size()))};
  auto begun_body = send(call, std::move(begin));
  if (!begun_body) return std::unexpected(std::move(begun_body.error()));

  // 2. Read the plan.
  auto begun = read_begun(*begun_body, call.target.secrets());
  if (!begun) {
    return std::unexpected(failed("upload failed: the answer to begin was not readable: " +
                                  quote_body(begun.error(), begin_reader_quote_limit, call.target.secrets())));
  }
  begun_body->clear();
  begun_body->shrink_to_fit();

  // 3. The service's plan must cover exactly this file.
  const std::uint64_t part_size = begun->part_size;
  // The zero test comes first, so parts_needed is never asked about parts of 0 bytes.
  if (part_size == 0 || !begun->total_parts || *begun->total_parts != parts_needed(size, part_size)) {
    std::string wanted = begun->total_parts ? std::to_string(*begun->total_parts) : std::string("None");
    return std::unexpected(failed("upload failed: the server wants " + wanted + " parts of " +
                                  std::to_string(part_size) + " bytes for a " + std::to_string(size) +
                                  "-byte file"));
  }
  const std::uint32_t total_parts = *begun->total_parts;
  const std::string upload_id = "?uploadId=" + percent_encode(begun->upload_id);

  // 4. Report what the service holds already.
  counter.sent.store(sent_bytes(begun->have, part_size, size));
  emit_upload_reach(counter);

  // 5. The missing parts, in ascending order, one at a time.
  for (std::uint32_t n = 1; n <= total_parts && n != 0; ++n) {
    if (std::find(begun->have.begin(), begun->have.end(), n) != begun->have.end()) continue;
    std::uint64_t offset = std::uint64_t{n - 1} * part_size;  // below size * 1 part: it fits
    // For 10 bytes in parts of 4, part 3 starts at 8 and has 2 bytes. The first test keeps size -
    // offset from wrapping below zero.
    std::uint64_t length = offset >= size ? 0 : std::min(part_size, size - offset);
    auto bytes = read_range(path, offset, static_cast<std::size_t>(length));
    if (!bytes) return std::unexpected(failed(std::move(bytes.error())));
    // The request borrows bytes, which lives until the end of this round, so one part at a time is
    // held here.
    HttpRequest part{Method::Put, call.target.recording_url(mp + "/" + std::to_string(n) + upload_id),
                     headers_with(call, "content-type", "application/octet-stream"),
                     std::span<const std::byte>(*bytes)};
    auto accepted = send(call, std::move(part));
    if (!accepted) return std::unexpected(std::move(accepted.error()));
    // Added only after the service accepted the part, so a failed part is never reported as sent.
    counter.sent.fetch_add(length);
    emit_upload_reach(counter);
  }

  // 6. Complete; only this request carries the upload query.
  std::string complete_url = call.target.recording_url(mp + "/complete" + upload_id);
  // upload_id already brings the "?", so the query is joined with "&".
  if (!query.empty()) complete_url += "&" + std::string(query);
  return send(call, HttpRequest{Method::Post, std::move(complete_url), headers_with(call, "content-length", "0"),
                                std::nullopt});
}

}  // namespace ulvo::upload
