#include "upload/upload_recording.hpp"

#include <ulvo/text/stderr_line.hpp>

#include "upload/checked_math.hpp"
#include "upload/file_range.hpp"
#include "upload/finish_pieces.hpp"
#include "upload/pieces.hpp"
#include "upload/service_target.hpp"
#include "upload/single.hpp"
#include "upload/upload_query.hpp"

namespace ulvo::upload {
namespace {

// The sum of the files' sizes; 0 from the first size that cannot be read, which only costs the progress.
std::uint64_t total_size(const std::vector<std::filesystem::path>& files) {
  std::uint64_t total = 0;
  for (const auto& file : files) {
    auto size = file_bytes(file);
    if (!size) return 0;
    total = sat_add(total, *size);
  }
  return total;
}

// An answer that cannot be read as an Answer still means the service took the audio.
UploadResult result_of(const std::string& body, std::uint64_t bytes, const Secrets& secrets) {
  UploadResult result{bytes, std::nullopt, std::nullopt};
  if (auto answer = read_answer(body, secrets)) {
    result.status = std::move(answer->status);
    result.error = std::move(answer->error);
  }
  return result;
}

struct Finished {
  std::string body;
  std::uint64_t bytes = 0;
};

std::expected<Finished, std::string> one_file_or_pieces(Call& call, LiveLink& live,
                                                        const std::vector<std::filesystem::path>& files,
                                                        const std::string& query, ReachCounter& counter) {
  if (files.size() == 1) {
    auto sent = upload_single(call, live, files.front(), query, counter, 0);
    if (!sent) return std::unexpected(std::move(sent.error()));
    return Finished{std::move(sent->body), sent->bytes};
  }
  std::uint64_t sum = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    auto sent = upload_single(call, live, files[i], "", counter, static_cast<std::uint32_t>(i + 1));
    if (!sent) return std::unexpected(std::move(sent.error()));
    sum = sat_add(sum, sent->bytes);
    counter.base.fetch_add(sent->bytes);
    counter.sent.store(0);
  }
  auto body = finish_from_pieces(call, query, static_cast<std::uint32_t>(files.size()));
  if (!body) return std::unexpected(std::move(body.error()));
  return Finished{std::move(*body), sum};
}

}  // namespace

void StderrLines::line(std::string_view line) noexcept { ulvo::text::write_stderr_line(line); }

std::string stretches_failed_line(std::string_view recording_id, std::string_view text) {
  // The id comes from the page: a line break in it must not forge a second line.
  return controls_to_spaces("ulvo: finishing " + std::string(recording_id) + " from stretches failed: " +
                            std::string(text)) +
         "\n";
}

std::expected<UploadResult, std::string> upload_recording_body(const UploadRequest& request, UploadEnv& env) {
  // 1. Where the requests go and what they carry.
  auto target = target_of(request);
  if (!target) return std::unexpected(std::move(target.error()));
  const std::string query = upload_query(request);
  std::string mime = request.mime.value_or("audio/mp4");

  // 2. One client for every request of this call.
  auto client = HttpClient::open(env.http, env.stop);
  if (!client) return std::unexpected("cannot build an http client: " + describe_http_error(client.error()));

  // 3. The files of the recording, and 4. their total for the progress.
  auto files = list_pieces(request.path);
  if (!files) return std::unexpected(std::move(files.error()));
  ReachCounter counter{env.events, request.recording_id, total_size(*files)};

  Call call{*client, *target, env.sleeper, request, std::move(mime)};
  const Secrets& secrets = target->secrets();

  // 5. From the stretches pushed while recording, when there are any.
  if (env.live.is_live(request.recording_id)) {
    auto joined = env.live.finish_from_stretches(call, query, *files);
    if (joined) {
      std::string body = std::move(joined->body);
      if (joined->count != 1) {
        // The id stays noted when this fails: the next call takes the stretches road again.
        auto assembled = finish_from_pieces(call, query, joined->count);
        if (!assembled) return std::unexpected(std::move(assembled.error()));
        body = std::move(*assembled);
      }
      env.live.forget_live(request.recording_id);
      return result_of(body, counter.total, secrets);
    }
    env.live.forget_live(request.recording_id);
    env.errors.line(stretches_failed_line(request.recording_id, joined.error()));
  }

  // 6. As one file, or piece by piece.
  auto finished = one_file_or_pieces(call, env.live, *files, query, counter);
  if (!finished) return std::unexpected(std::move(finished.error()));
  env.live.forget_live(request.recording_id);
  return result_of(finished->body, finished->bytes, secrets);
}

}  // namespace ulvo::upload
