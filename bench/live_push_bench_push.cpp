// live_push_bench_push live API_BASE SOURCE RECORDING SECONDS STEP RECORDING_ID
// live_push_bench_push whole API_BASE RECORDING RECORDING_ID
// The pushing side of the live push benchmark, in its own process so that wait4 gives its peak memory.
//
// live: RECORDING grows from SOURCE (an Ogg file the capture pipeline wrote) page by page: after every STEP
// seconds of audio it holds the pages whose granule positions fall within them, and push_live sends what the
// service lacks, as the page asks every 90 s during a meeting, but fast-forward. At SECONDS the recording
// stops: the rest of SOURCE is appended and upload_recording_body completes it from the stretches.
// whole: upload_recording_body uploads RECORDING on the one-file road (nothing of it was pushed).
//
// Prints one JSON line: the pushes' count, seconds and chunks, the bytes still unsent at the stop, the stop's
// wall-clock time in ms (the parent splits the fake's log at it), the upload's seconds from the stop and its
// result. Exits 0 when every push and the upload succeeded.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>

#include "upload/http_client.hpp"
#include "upload/live_link.hpp"
#include "upload/live_push.hpp"
#include "upload/live_state.hpp"
#include "upload/reach.hpp"
#include "upload/records.hpp"
#include "upload/stretches.hpp"
#include "upload/time.hpp"
#include "upload/upload_recording.hpp"

namespace {

namespace fs = std::filesystem;
using namespace ulvo::upload;

// Only counts: the payloads are not kept, so that they never add to the memory being measured.
class CountingEvents final : public EventSink {
 public:
  void emit(std::string_view, const Json&) noexcept override { count_.fetch_add(1); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

// An Ogg file read one page at a time.
class OggPages {
 public:
  explicit OggPages(const fs::path& path) : in_(path, std::ios::binary) {}

  // The next whole page and the granule position in its header; false at the end or on a page that is not one.
  bool next(std::string& page, std::uint64_t& granule) {
    unsigned char header[27];
    if (!in_.read(reinterpret_cast<char*>(header), sizeof header)) return false;
    if (std::string_view(reinterpret_cast<char*>(header), 4) != "OggS") return false;
    granule = 0;
    for (int i = 7; i >= 0; --i) granule = granule << 8 | header[6 + i];
    std::string lacing(header[26], '\0');
    if (!in_.read(lacing.data(), static_cast<std::streamsize>(lacing.size()))) return false;
    std::size_t body = 0;
    for (unsigned char v : lacing) body += v;
    page.assign(reinterpret_cast<char*>(header), sizeof header);
    page += lacing;
    std::size_t at = page.size();
    page.resize(at + body);
    return static_cast<bool>(in_.read(page.data() + at, static_cast<std::streamsize>(body)));
  }

 private:
  std::ifstream in_;
};

// Appends SOURCE's pages to the recording up to a granule position, as the capture's writer would have
// written them by then. The first page beyond it waits for the next call.
class GrowingRecording {
 public:
  GrowingRecording(const fs::path& source, const fs::path& recording)
      : pages_(source), out_(recording, std::ios::binary | std::ios::trunc) {}

  // Up to `granule` (48 kHz samples); every page that remains when it is none.
  void grow(std::optional<std::uint64_t> granule) {
    for (;;) {
      if (!held_) {
        held_ = pages_.next(page_, page_granule_);
        if (!held_) break;
      }
      // A page where no packet ends carries -1; it goes with the page that ends its packet.
      if (granule && page_granule_ != UINT64_MAX && page_granule_ > *granule) break;
      out_.write(page_.data(), static_cast<std::streamsize>(page_.size()));
      held_ = false;
    }
    out_.flush();
  }
  bool ok() const { return static_cast<bool>(out_); }

 private:
  OggPages pages_;
  std::ofstream out_;
  std::string page_;
  std::uint64_t page_granule_ = 0;
  bool held_ = false;
};

std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

UploadRequest upload_request(const std::string& api, const std::string& path, const std::string& id) {
  UploadRequest request;
  request.api_base = api;
  request.token = "T";
  request.recording_id = id;
  request.path = path;
  request.mime = "audio/ogg";  // the capture's file: no MP4 head to send again
  request.client = "bench";
  return request;
}

struct Context {
  Context() : sleeper(stop.get_token()) {
    http.environment_proxy = false;  // loopback only, whatever the machine's proxy variables say
  }
  std::stop_source stop;
  StopSleeper sleeper;
  HttpSettings http;
  CountingEvents events;
  StderrLines errors;
};

// The stop, then the upload; the figures go into `out`.
bool upload_from_stop(Context& c, LiveLink& road, const UploadRequest& request, nlohmann::json& out) {
  UploadEnv env{c.http, c.sleeper, c.events, c.errors, road, c.stop.get_token()};
  out["stopMs"] = wall_ms();
  auto start = std::chrono::steady_clock::now();
  auto result = upload_recording_body(request, env);
  out["uploadSeconds"] = seconds_since(start);
  if (!result) {
    std::cerr << "live_push_bench_push: " << result.error() << "\n";
    return false;
  }
  out["result"] = write_upload_result(*result);
  out["fileBytes"] = fs::file_size(request.path);
  return true;
}

int live(const std::string& api, const fs::path& source, const fs::path& recording, double seconds, double step,
         const std::string& id) {
  Context c;
  SteadyClock clock;
  LiveEnv env{c.http, c.sleeper, clock, c.stop.get_token()};
  auto shared = std::make_shared<Live>();
  LiveRequest request{api, "T", id, recording.string(), std::nullopt};
  GrowingRecording growing(source, recording);

  std::uint64_t pushes = 0, chunks = 0, failed = 0, reach = 0;
  double push_seconds = 0, longest_push = 0;
  for (double t = step; t < seconds; t += step) {
    growing.grow(static_cast<std::uint64_t>(t * 48000));
    auto start = std::chrono::steady_clock::now();
    auto pushed = push_live(request, *shared, env);
    double took = seconds_since(start);
    ++pushes;
    push_seconds += took;
    longest_push = std::max(longest_push, took);
    if (!pushed || pushed->failed) {
      std::cerr << "live_push_bench_push: a push failed: " << (pushed ? *pushed->failed : pushed.error()) << "\n";
      ++failed;
      continue;
    }
    chunks += pushed->sent;
    reach = pushed->reach;
  }
  // The stop: the capture writes its last pages and the page asks for the upload.
  growing.grow(std::nullopt);
  if (!growing.ok()) {
    std::cerr << "live_push_bench_push: the recording could not be written\n";
    return 1;
  }
  nlohmann::json out = {{"pushes", pushes},        {"failedPushes", failed}, {"pushSeconds", push_seconds},
                        {"longestPush", longest_push}, {"chunks", chunks},   {"reachAtStop", reach}};
  LiveRoad road(shared);
  bool uploaded = upload_from_stop(c, road, upload_request(api, recording.string(), id), out);
  std::cout << out.dump() << std::endl;
  return uploaded && failed == 0 ? 0 : 1;
}

int whole(const std::string& api, const fs::path& recording, const std::string& id) {
  Context c;
  NotLive road;
  nlohmann::json out = nlohmann::json::object();
  bool uploaded = upload_from_stop(c, road, upload_request(api, recording.string(), id), out);
  std::cout << out.dump() << std::endl;
  return uploaded ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (!(mode == "live" && argc == 8) && !(mode == "whole" && argc == 5)) {
    std::cerr << "usage: live_push_bench_push live API_BASE SOURCE RECORDING SECONDS STEP RECORDING_ID\n"
                 "       live_push_bench_push whole API_BASE RECORDING RECORDING_ID\n";
    return 2;
  }
  init_http();
  if (mode == "whole") return whole(argv[2], argv[3], argv[4]);
  return live(argv[2], argv[3], argv[4], std::strtod(argv[5], nullptr), std::strtod(argv[6], nullptr), argv[7]);
}
