// ulvo_multipart_bench_upload API_BASE FILE RECORDING_ID
// Uploads FILE as recording RECORDING_ID with upload_recording_body, exactly as the application does (one
// PUT, or multipart above the one-PUT limit or after a 413), with the token "T". Prints the seconds the call
// took, the progress events it emitted and its result; exits 0 when the upload succeeded. Its peak memory is
// what the multipart benchmark measures.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <stop_token>
#include <string>

#include "upload/http_client.hpp"
#include "upload/live_link.hpp"
#include "upload/reach.hpp"
#include "upload/records.hpp"
#include "upload/time.hpp"
#include "upload/upload_recording.hpp"

namespace {

// Only counts: the payloads are not kept, so that they never add to the memory being measured.
class CountingEvents final : public ulvo::upload::EventSink {
 public:
  void emit(std::string_view, const ulvo::upload::Json&) noexcept override { count_.fetch_add(1); }
  std::uint64_t count() const { return count_.load(); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace

int main(int argc, char** argv) {
  using namespace ulvo::upload;
  if (argc != 4) {
    std::cerr << "usage: ulvo_multipart_bench_upload API_BASE FILE RECORDING_ID\n";
    return 2;
  }
  init_http();

  UploadRequest request;
  request.api_base = argv[1];
  request.path = argv[2];
  request.recording_id = argv[3];
  request.token = "T";
  request.client = "bench";

  std::stop_source stop;
  StopSleeper sleeper(stop.get_token());
  CountingEvents events;
  StderrLines errors;
  NotLive live;
  HttpSettings http;
  http.environment_proxy = false;  // loopback only, whatever the machine's proxy variables say
  UploadEnv env{http, sleeper, events, errors, live, stop.get_token()};

  auto start = std::chrono::steady_clock::now();
  auto result = upload_recording_body(request, env);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!result) {
    std::cerr << "ulvo_multipart_bench_upload: " << result.error() << "\n";
    return 1;
  }
  std::cout << seconds << " " << events.count() << " " << write_upload_result(*result) << std::endl;
  return 0;
}
