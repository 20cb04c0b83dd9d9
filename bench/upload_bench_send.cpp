// ulvo_upload_bench_send FILE URL ATTEMPTS
// Reads FILE into one buffer and sends it as the one-file PUT with send_with_retry; prints the seconds taken,
// the final status and the bytes of one attempt. Its peak memory is what the benchmark measures.

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "upload/http_client.hpp"
#include "upload/retry.hpp"

namespace {
class NoWait final : public ulvo::upload::Sleeper {
 public:
  bool sleep_for(std::chrono::milliseconds) override { return true; }
};
}  // namespace

int main(int argc, char** argv) {
  using namespace ulvo::upload;
  if (argc != 4) {
    std::cerr << "usage: ulvo_upload_bench_send FILE URL ATTEMPTS\n";
    return 2;
  }
  init_http();
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  std::vector<std::byte> body(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(body.data()), static_cast<std::streamsize>(body.size()));

  HttpSettings settings;
  settings.environment_proxy = false;
  auto client = HttpClient::open(settings);
  if (!client) return 1;
  HttpRequest request{Method::Put, argv[2],
                      {{"authorization", "Bearer T"}, {"x-ulvo-lang", ""}, {"content-type", "audio/ogg"}},
                      std::span<const std::byte>(body)};
  NoWait no_wait;
  auto start = std::chrono::steady_clock::now();
  auto outcome = send_with_retry(*client, request, static_cast<std::uint32_t>(std::stoul(argv[3])), no_wait, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!outcome) {
    std::cerr << outcome.error().text << "\n";
    return 1;
  }
  std::cout << seconds << " " << outcome->status << " " << body.size() << std::endl;
  return outcome->status / 100 == 2 ? 0 : 1;
}
