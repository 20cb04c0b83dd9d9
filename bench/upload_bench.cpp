// Sends one 48 MiB file (the largest single PUT) to ulvo-fake-service in another process: with our request
// layer in a child process (1 attempt; 3 attempts against 503, 503, 201) and with the curl tool, and reports
// throughput and each child's peak resident memory.

#include <benchmark/benchmark.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t file_size = 50'331'648;

struct Run {
  std::string out;
  int status = -1;
  long peak_rss_kib = 0;
};

// Runs a program to its end, collecting its standard output and its peak resident memory from wait4.
Run run(const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Run result;
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buffer[4096];
  ssize_t n = 0;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  rusage usage{};
  ::wait4(pid, &result.status, 0, &usage);
  result.peak_rss_kib = usage.ru_maxrss;
  return result;
}

// The fake service as a child; ends when its standard input closes.
struct FakeChild {
  pid_t pid = 0;
  int stdin_fd = -1;
  std::string base;

  bool start() {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, in[1]);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const char* argv[] = {ULVO_FAKE_SERVICE_PATH, "--port", "0", "--token", "T", nullptr};
    int spawned = posix_spawn(&pid, ULVO_FAKE_SERVICE_PATH, &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_fd = in[1];
    if (spawned != 0) return false;
    std::string line;
    char c = 0;
    pollfd p{out[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1) {
      line.push_back(c);
    }
    ::close(out[0]);
    const std::string lead = "listening on ";
    if (!line.starts_with(lead)) return false;
    base = line.substr(lead.size(), line.size() - lead.size() - 1);
    return true;
  }
  void stop() {
    if (stdin_fd >= 0) ::close(stdin_fd);
    stdin_fd = -1;
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    pid = 0;
  }
  void control(const std::string& path, const std::string& body) {
    run({"curl", "-sS", "-o", "/dev/null", "-X", "POST", "--data-binary", body, base + path});
  }
  std::string upload_url() const { return base + "/v1/recordings/bench/audio?interruptions=0&client=x"; }
};

struct Setup {
  std::filesystem::path dir;
  std::filesystem::path file;
  std::filesystem::path empty;
  FakeChild fake;
  bool ready = false;
};

Setup& setup() {
  static Setup s = [] {
    Setup made;
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvo-bench-XXXXXX").string();
    made.dir = ::mkdtemp(pattern.data());
    made.file = made.dir / "recording.ogg";
    made.empty = made.dir / "empty.ogg";
    // Written in small blocks: the children's peak memory as wait4 reports it starts from this process's own
    // high-water mark (posix_spawn shares our memory until exec), so this process must stay small.
    std::mt19937_64 generator(42);
    std::vector<std::uint64_t> words(64 * 1024 / 8);
    std::ofstream out(made.file, std::ios::binary);
    for (std::size_t written = 0; written < file_size; written += 64 * 1024) {
      for (auto& w : words) w = generator();
      out.write(reinterpret_cast<const char*>(words.data()), 64 * 1024);
    }
    out.close();
    std::ofstream(made.empty, std::ios::binary);
    made.ready = made.fake.start();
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

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
long peak(const std::vector<long>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// One curl upload of the big file; its throughput from time_total (speed_upload ends when the last byte is
// sent, time_total also waits for the answer, as our figure does), or 0 on failure.
struct CurlRun {
  double throughput = 0;
  double speed_upload = 0;
  long peak_rss_kib = 0;
};
CurlRun run_curl(Setup& s) {
  s.fake.control("/_fake/reset", "{}");
  Run r = run({"curl", "-sS", "-o", "/dev/null", "-w", "%{speed_upload} %{time_total}", "-H", "Expect:", "-H",
               "authorization: Bearer T", "-H", "x-ulvo-lang;", "-H", "content-type: audio/ogg", "-T",
               s.file.string(), s.fake.upload_url()});
  double speed = 0, total = 0;
  std::istringstream(r.out) >> speed >> total;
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
    if (attempts == 3) {
      s.fake.control("/_fake/rules",
                     R"([{"method":"PUT","route":"audio-put","fire":"nth","n":1,"action":{"kind":"status","code":503}},)"
                     R"({"method":"PUT","route":"audio-put","fire":"nth","n":2,"action":{"kind":"status","code":503}},)"
                     R"({"method":"PUT","route":"audio-put","fire":"nth","n":3,"action":{"kind":"status","code":201}}])");
    }
    Run r = run({ULVO_BENCH_SEND_PATH, file.string(), s.fake.upload_url(), std::to_string(attempts)});
    double seconds = 0;
    std::istringstream(r.out) >> seconds;
    if (r.status != 0 || seconds <= 0) {
      state.SkipWithError("the sender failed");
      return;
    }
    state.SetIterationTime(seconds);
    std::uintmax_t bytes = std::filesystem::file_size(file) * attempts;
    into.throughput.push_back(static_cast<double>(bytes) / seconds);
    into.rss_kib.push_back(r.peak_rss_kib);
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
    state.SetIterationTime(static_cast<double>(file_size) / r.throughput);
    curl_speed_upload.push_back(r.speed_upload);
    curl_tool.throughput.push_back(r.throughput);
    curl_tool.rss_kib.push_back(r.peak_rss_kib);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak(curl_tool.rss_kib)) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_size));
}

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
  std::printf("throughput ratio ours/curl (median of back-to-back pairs): %.2f\n", median(paired_ratio));
  std::printf("curl's own speed_upload (median, up to the last byte sent): %.1f MiB/s\n",
              median(curl_speed_upload) / 1048576.0);
  std::printf("peak RSS: ours 1 attempt %.1f MiB, ours 3 attempts %.1f MiB, curl %.1f MiB\n",
              mib(static_cast<double>(peak(ours_1.rss_kib))), mib(static_cast<double>(peak(ours_3.rss_kib))),
              mib(static_cast<double>(peak(curl_tool.rss_kib))));
  std::printf("ours minus the empty-file baseline: %.1f MiB for a %.1f MiB file\n",
              mib(static_cast<double>(peak(ours_1.rss_kib) - peak(baseline.rss_kib))),
              static_cast<double>(file_size) / 1048576.0);

  Setup& s = setup();
  s.fake.stop();
  std::error_code ignored;
  std::filesystem::remove_all(s.dir, ignored);
  bool ok = !ours_1.throughput.empty() && !ours_3.throughput.empty() && !curl_tool.throughput.empty();
  return ok ? 0 : 1;
}
