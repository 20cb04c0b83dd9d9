// Sends one 48 MiB file (the largest single PUT) to ulvo-fake-service in another process: with our request
// layer in a child process (1 attempt; 3 attempts against 503, 503, 201) and with the curl tool, and reports
// throughput and each child's peak resident memory.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "upload_bench_support.hpp"

namespace {

using ulvo::bench::ChildRun;
using ulvo::bench::median;
using ulvo::bench::peak;

// 48 × 1,048,576 bytes. curl's throughput is worked out from this constant and not from the file
// on disk, so setup() has to write the recording at exactly this size.
constexpr std::size_t file_size = 50'331'648;

// The fake service as a child, with the URL of this benchmark's one-file PUT.
struct FakeChild : ulvo::bench::FakeChild {
  // base is filled in by start(), so call this only once Setup::ready is true.
  std::string upload_url() const { return base + "/v1/recordings/bench/audio?interruptions=0&client=x"; }
};

struct Setup {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::filesystem::path empty;
  FakeChild fake;
  bool ready = false;
};

// Built on the first call and then shared by the benchmarks and main, so the file is written and
// the service started once. No destructor stops the child: main has to call stop().
Setup& setup() {
  static Setup s = [] {
    Setup made;
    made.dir = ulvo::bench::make_temp_dir("ulvo-bench-");
    made.file = made.dir / "recording.ogg";
    made.empty = made.dir / "empty.ogg";
    ulvo::bench::write_random_file(made.file, file_size, 42);
    std::ofstream(made.empty, std::ios::binary);
    made.ready = made.fake.start(ULVO_FAKE_SERVICE_PATH);
    return made;
  }();
  return s;
}

struct Figures {
  std::vector<double> throughput;
  std::vector<long> rss_kib;
};
Figures ours_1, ours_3, curl_tool, baseline;
std::vector<double> curl_speed_upload;

// One curl upload of the big file; its throughput from time_total (speed_upload ends when the last byte is
// sent, time_total also waits for the answer, as our figure does), or 0 on failure.
struct CurlRun {
  double throughput = 0;
  double speed_upload = 0;
  long peak_rss_kib = 0;
};
CurlRun run_curl(Setup& s) {
  s.fake.control("/_fake/reset", "{}");
  // "Expect:" without a value keeps curl from sending that header and waiting for a 100 Continue.
  // The semicolon in "x-ulvo-lang;" makes curl send the header empty, matching the empty value our
  // sender passes.
  ChildRun r = ulvo::bench::run_child({"curl", "-sS", "-o", "/dev/null", "-w", "%{speed_upload} %{time_total}",
                                       "-H", "Expect:", "-H", "authorization: Bearer T", "-H", "x-ulvo-lang;", "-H",
                                       "content-type: audio/ogg", "-T", s.file.string(), s.fake.upload_url()});
  double speed = 0, total = 0;
  std::istringstream(r.out) >> speed >> total;
  // Both numbers stay 0 when curl printed nothing, and the zeros returned tell the callers to drop
  // the run. A time_total of 0.5 s gives 50,331,648 / 0.5 = 100,663,296 bytes/s, or 96 MiB/s.
  if (r.status != 0 || speed <= 0 || total <= 0) return {};
  return {static_cast<double>(file_size) / total, speed, r.peak_rss_kib};
}

std::vector<double> paired_ratio;  // ours / curl, each pair run back to back so that load changes hit both

void send_ours(benchmark::State& state, std::uint32_t attempts, const std::filesystem::path& file, Figures& into) {
  Setup& s = setup();
  if (!s.ready) {
    state.SkipWithError("the fake service did not start");
    return;
  }
  for (auto _ : state) {
    s.fake.control("/_fake/reset", "{}");
    // The sender exits with 1 unless its final status is 2xx, so the last rule has to answer with
    // success or the run would count as failed below.
    if (attempts == 3) {
      s.fake.control("/_fake/rules",
                     R"([{"method":"PUT","route":"audio-put","fire":"nth","n":1,"action":{"kind":"status","code":503}},)"
                     R"({"method":"PUT","route":"audio-put","fire":"nth","n":2,"action":{"kind":"status","code":503}},)"
                     R"({"method":"PUT","route":"audio-put","fire":"nth","n":3,"action":{"kind":"status","code":201}}])");
    }
    ChildRun r =
        ulvo::bench::run_child({ULVO_BENCH_SEND_PATH, file.string(), s.fake.upload_url(), std::to_string(attempts)});
    // The child times only send_with_retry and prints that figure first, so process start and
    // reading the file are left out.
    double seconds = 0;
    std::istringstream(r.out) >> seconds;
    if (r.status != 0 || seconds <= 0) {
      state.SkipWithError("the sender failed");
      return;
    }
    state.SetIterationTime(seconds);
    // The file counts once per attempt: three attempts make 150,994,944 bytes, and 1.5 s for them
    // gives 96 MiB/s, a figure comparable with a single attempt's.
    std::uintmax_t bytes = std::filesystem::file_size(file) * attempts;
    into.throughput.push_back(static_cast<double>(bytes) / seconds);
    into.rss_kib.push_back(r.peak_rss_kib);
    // The address tells which benchmark is running, as only the one-attempt runs are paired. The
    // reported time comes from SetIterationTime, so the curl run does not enter it; a failed curl
    // run just leaves its pair out.
    if (&into == &ours_1) {
      state.PauseTiming();
      double theirs = run_curl(s).throughput;
      if (theirs > 0) paired_ratio.push_back(into.throughput.back() / theirs);
      state.ResumeTiming();
    }
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak(into.rss_kib)) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * std::filesystem::file_size(file) * attempts));
}

void BM_OursOneAttempt(benchmark::State& state) { send_ours(state, 1, setup().file, ours_1); }
void BM_OursThreeAttempts(benchmark::State& state) { send_ours(state, 3, setup().file, ours_3); }
// An empty file gives a throughput of 0, so main uses only the peak memory of these runs.
void BM_OursEmptyFile(benchmark::State& state) { send_ours(state, 1, setup().empty, baseline); }

void BM_CurlTool(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) {
    state.SkipWithError("the fake service did not start");
    return;
  }
  for (auto _ : state) {
    CurlRun r = run_curl(s);
    if (r.throughput <= 0) {
      state.SkipWithError("curl failed");
      return;
    }
    // Undoes the division in run_curl to get time_total back.
    state.SetIterationTime(static_cast<double>(file_size) / r.throughput);
    curl_speed_upload.push_back(r.speed_upload);
    curl_tool.throughput.push_back(r.throughput);
    curl_tool.rss_kib.push_back(r.peak_rss_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak(curl_tool.rss_kib)) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

// Manual time is needed because the loop also spawns processes and posts control requests, which
// must not count as upload time.
BENCHMARK(BM_OursEmptyFile)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursOneAttempt)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursThreeAttempts)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlTool)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  double ours = median(ours_1.throughput), theirs = median(curl_tool.throughput);
  auto mib = [](double kib) { return kib / 1024.0; };
  std::printf("\nupload throughput (median): ours %.1f MiB/s, curl %.1f MiB/s\n", ours / 1048576.0,
              theirs / 1048576.0);
  // Each ratio is taken within its pair first, so this can differ from the quotient of the two
  // medians above.
  std::printf("throughput ratio ours/curl (median of back-to-back pairs): %.2f\n", median(paired_ratio));
  std::printf("curl's own speed_upload (median, up to the last byte sent): %.1f MiB/s\n",
              median(curl_speed_upload) / 1048576.0);
  std::printf("peak RSS: ours 1 attempt %.1f MiB, ours 3 attempts %.1f MiB, curl %.1f MiB\n",
              mib(static_cast<double>(peak(ours_1.rss_kib))), mib(static_cast<double>(peak(ours_3.rss_kib))),
              mib(static_cast<double>(peak(curl_tool.rss_kib))));
  // What the body adds to the sender's memory: peaks of 61,440 and 10,240 KiB would print as 50.0
  // MiB.
  std::printf("ours minus the empty-file baseline: %.1f MiB for a %.1f MiB file\n",
              mib(static_cast<double>(peak(ours_1.rss_kib) - peak(baseline.rss_kib))),
              static_cast<double>(file_size) / 1048576.0);

  Setup& s = setup();
  s.fake.stop();
  std::error_code ignored;
  std::filesystem::remove_all(s.dir, ignored);
  // Needs at least one successful run of each of the three, so a filter that leaves one out also
  // gives exit code 1. The empty-file baseline is not checked.
  bool ok = !ours_1.throughput.empty() && !ours_3.throughput.empty() && !curl_tool.throughput.empty();
  return ok ? 0 : 1;
}
