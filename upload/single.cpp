#include "upload/single.hpp"

#include "upload/file_range.hpp"
#include "upload/multipart.hpp"

namespace ulvo::upload {
namespace {

constexpr std::uint32_t put_attempts = 3;
constexpr std::uint32_t multipart_runs = 2;

// What the single PUT left for the caller: an answer, a failure, or the word to go multipart.
struct PutOutcome {
  std::expected<std::string, std::string> answer;
  bool go_multipart = false;
};

PutOutcome put_whole(Call& call, const std::filesystem::path& path, std::string_view query, std::uint64_t size,
                     std::uint32_t piece) {
  std::string url = call.target.recording_url("/audio?" + (piece != 0 ? "piece=" + std::to_string(piece)
                                                                      : std::string(query)));
  // One buffer for every attempt; it is freed when this returns, before any multipart run.
  auto bytes = read_range(path, 0, static_cast<std::size_t>(size));
  if (!bytes) return {std::unexpected(std::move(bytes.error()))};
  std::vector<Header> headers = call.target.common_headers();
  headers.push_back({"content-type", call.mime});
  HttpRequest put{Method::Put, std::move(url), std::move(headers), std::span<const std::byte>(*bytes)};

  // A PUT that ran into the total time-out is not sent again whole: at a slow link every repeat would time
  // out the same way, while parts each get their own time-out. Whatever the service kept of it, the
  // completion replaces with the same bytes.
  const Secrets& secrets = call.target.secrets();
  auto sent = send_with_retry(call.client, put, put_attempts, call.sleeper, secrets, {.stop_at_timeout = true});
  if (!sent && sent.error().timed_out) return {std::string(), true};
  auto body = success_body(std::move(sent), secrets);
  if (body) return {std::move(*body)};
  if (body.error().kind == UploadFailure::Kind::TooLarge) return {std::string(), true};
  return {std::unexpected(std::move(body.error().text))};
}

}  // namespace

std::expected<Sent, std::string> upload_single(Call& call, LiveLink& live, const std::filesystem::path& path,
                                               std::string_view query, ReachCounter& counter, std::uint32_t piece) {
  auto size = file_bytes(path);
  if (!size) return std::unexpected(std::move(size.error()));
  bool live_now = live.is_live(call.request.recording_id);

  if (*size <= SINGLE_PUT_LIMIT && !(piece == 0 && live_now)) {
    PutOutcome put = put_whole(call, path, query, *size, piece);
    if (!put.go_multipart) {
      if (!put.answer) return std::unexpected(std::move(put.answer.error()));
      return Sent{std::move(*put.answer), *size};
    }
  }

  std::string last_conflict;
  for (std::uint32_t run = 1; run <= multipart_runs; ++run) {
    auto completed = upload_multipart(call, path, query, counter, *size, piece);
    if (completed) return Sent{std::move(*completed), *size};
    if (completed.error().kind != UploadFailure::Kind::Conflict) return std::unexpected(std::move(completed.error().text));
    last_conflict = std::move(completed.error().text);
  }
  return std::unexpected("upload failed: the upload had to start over and did not finish: " + last_conflict);
}

}  // namespace ulvo::upload
