// What the capture file pipeline costs, on 10 minutes of deterministic audio per fixture, scaled to an
// hour: CPU against opusenc encoding the same PCM with the same settings, allocations per pushed packet in
// the steady state, how long a push holds the mixer's lock, and the file size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "capture/mixer.hpp"
#include "capture/shared_mixer.hpp"
#include "capture_alloc_counter.hpp"
#include "capture_bench_fixtures.hpp"
#include "capture_encode_timer.hpp"

namespace capture::bench {
namespace {

constexpr double fixture_seconds = 600;
// 480 frames are 10 ms at 48 kHz.
constexpr std::size_t chunk = 480;
// Must be a multiple of `chunk` and less than the fixture's length: run_fixture switches counting
// on when its position equals this value exactly. Here 2,880,000 / 480 = 6000 chunks, or 60 s.
constexpr std::size_t warm_up_frames = 60 * 48000;

// Keeps log lines in memory rather than printing them. A line logged while allocations are being
// counted can add to the count.
class SilentLog final : public LogSink {
 public:
  void line(std::string_view text) noexcept override { lines.emplace_back(text); }
  std::vector<std::string> lines;
};

struct ScratchDir {
  ScratchDir() {
    // mkdtemp overwrites the six X characters in place, so it needs a mutable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "ulvo-capture-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~ScratchDir() {
    // The error_code overload reports a failed removal without throwing, as a destructor must not
    // throw.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

double cpu_seconds_of(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_seconds() {
  rusage r{};
  // RUSAGE_THREAD covers the calling thread only, so work done on another thread would not show in
  // the difference of two readings.
  getrusage(RUSAGE_THREAD, &r);
  return cpu_seconds_of(r);
}

std::unique_ptr<Mixer> open_mixer(const std::filesystem::path& path, LogSink& log) {
  auto mixer = open_writer(path, log);
  if (!mixer) {
    std::fprintf(stderr, "open_writer failed: %s\n", mixer.error().text().c_str());
    std::abort();
  }
  return std::move(*mixer);
}

// A child process, waited for at most `limit`; its CPU time from wait4's rusage.
struct ChildRun {
  // Stays false when the fork fails or the time limit passes, so callers need only this one check.
  bool ok = false;
  double cpu_seconds = 0;
  std::string output;
};

ChildRun run_child(const std::vector<std::string>& argv, std::chrono::seconds limit, bool keep_output) {
  ChildRun run;
  const std::string log_path = (std::filesystem::temp_directory_path() / ("ulvo-opusenc-" + std::to_string(::getpid()) + ".log")).string();
  const pid_t pid = ::fork();
  if (pid < 0) return run;
  if (pid == 0) {
    // Output goes to a file rather than a pipe, so the child cannot stall on a full pipe while the
    // parent merely polls for its exit.
    const int fd = ::open(keep_output ? log_path.c_str() : "/dev/null", O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
      ::dup2(fd, STDOUT_FILENO);
      ::dup2(fd, STDERR_FILENO);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execv needs a null pointer at the end of the argument array.
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  rusage usage{};
  for (;;) {
    // WNOHANG makes wait4 return 0 while the child still runs, which lets the loop watch the
    // deadline.
    const pid_t r = ::wait4(pid, &status, WNOHANG, &usage);
    if (r == pid) break;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);  // our own child, by its pid
      ::wait4(pid, &status, 0, &usage);
      return run;
    }
    // The polling interval does not blur the CPU figure, which comes from the child's own rusage.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // A failed execv exits with 127 and a signal is not a normal exit; both leave `ok` false.
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  run.cpu_seconds = cpu_seconds_of(usage);
  if (keep_output) {
    if (FILE* f = std::fopen(log_path.c_str(), "r")) {
      char buffer[4096];
      std::size_t n;
      while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) run.output.append(buffer, n);
      std::fclose(f);
    }
    std::filesystem::remove(log_path);
  }
  return run;
}

std::vector<std::string> opusenc_args(int complexity, const std::filesystem::path& in, const std::filesystem::path& out,
                                      bool quiet) {
  // This becomes argv[0] and also the file execv opens. execv does not search PATH, so it must be
  // a usable path.
  std::vector<std::string> a = {ULVO_OPUSENC};
  // The settings check reads the encoder's report, so it passes false here; the timed run passes
  // true.
  if (quiet) a.push_back("--quiet");
  for (const char* s : {"--raw", "--raw-bits", "16", "--raw-rate", "48000", "--raw-chan", "2", "--bitrate", "48",
                        "--framesize", "20", "--cvbr", "--comp"}) {
    a.push_back(s);
  }
  a.push_back(std::to_string(complexity));
  for (const char* s : {"--set-ctl-int", "4000=2048", "--set-ctl-int", "4036=24"}) a.push_back(s);
  a.push_back(in.string());
  a.push_back(out.string());
  return a;
}

struct Percentiles {
  double p50 = 0, p99 = 0, max = 0;  // µs
};

// Takes a copy because it sorts. Of 1000 values, p50 is the one at index 500 and p99 the one at
// index 990; the index is capped at the last element. Nanoseconds are divided by 1000 to give
// microseconds, and an empty input gives zeros.
Percentiles percentiles(std::vector<std::uint64_t> ns) {
  Percentiles p;
  if (ns.empty()) return p;
  std::sort(ns.begin(), ns.end());
  const auto at = [&](double q) { return ns[std::min(ns.size() - 1, static_cast<std::size_t>(q * ns.size()))] / 1e3; };
  p.p50 = at(0.50);
  p.p99 = at(0.99);
  p.max = ns.back() / 1e3;
  return p;
}

// Builds a fixture on first use and keeps it for the life of the process, so the returned
// reference stays valid. `which` must be 0 or 1, as it indexes the cache directly.
const Fixture& fixture(int which) {
  static std::optional<Fixture> cached[2];
  if (!cached[which]) cached[which] = which == 0 ? speech_like(fixture_seconds) : white_noise(fixture_seconds);
  return *cached[which];
}

void run_fixture(benchmark::State& state, int which) {
  // Fetched before the state loop, which keeps the synthesis out of the measured time.
  const Fixture& f = fixture(which);
  ScratchDir dir;
  SilentLog log;
  const double audio_s = f.seconds();
  const std::size_t n = f.frames();

  for (auto _ : state) {
    // 1. Our pipeline's CPU: the capture threads' path, SharedMixer::push, into a real file, then the finish.
    auto shared = std::make_shared<SharedMixer>(open_mixer(dir.path / "ours.ogg", log));
    // The encode totals are process-wide; without this, the earlier fixture's time would be added
    // to this one's.
    reset_encode_timer();
    std::uint64_t counted_pushes = 0;
    std::uint64_t allocs_before = 0;
    // Read after the file is opened, so the CPU figure covers the pushes and the finish but not
    // the opening.
    const double cpu0 = thread_cpu_seconds();
    for (std::size_t at = 0; at < n; at += chunk) {
      if (at == warm_up_frames) {
        allocs_before = alloc_count();
        set_alloc_counting(true);
      }
      const std::size_t len = std::min(chunk, n - at);
      // The stamp is the start of the chunk in seconds, so the second chunk, at frame 480, has
      // 0.01.
      const double t = static_cast<double>(at) / 48000.0;
      shared->push(Source::Mic, t, std::span<const float>(f.left).subspan(at, len));
      shared->push(Source::System, t, std::span<const float>(f.right).subspan(at, len));
      // One push per channel. Over 600 s, (28,800,000 − 2,880,000) / 480 = 54,000 steps give
      // 108,000 counted pushes.
      if (at >= warm_up_frames) counted_pushes += 2;
    }
    // Switched off before the finish, so only steady-state pushes enter the count.
    set_alloc_counting(false);
    const std::uint64_t allocs = alloc_count() - allocs_before;
    const auto summary = shared->with_lock([](Mixer& m) { return finish_recording(m); });
    const double ours_cpu = thread_cpu_seconds() - cpu0;
    const double encode_cpu = static_cast<double>(encode_cpu_ns()) / 1e9;
    // Two layers are checked: whether with_lock gave a value at all, and whether finish_recording
    // succeeded.
    if (!summary || !*summary) {
      state.SkipWithError("finish_recording failed");
      return;
    }
    const std::uint64_t bytes = (*summary)->bytes;
    // The complexity is read back from our encoder so that opusenc is run at the same one; 9
    // stands in when with_lock gives nothing.
    const int complexity = [&] {
      auto r = shared->with_lock([](Mixer& m) { return m.encoder.complexity(); });
      return r ? *r : 9;
    }();
    shared.reset();

    // 2. opusenc on the same PCM, same settings, run after ours, never beside it.
    write_s16le(f, dir.path / "in.raw");
    // A separate two-second excerpt is encoded with the report on, so that the long reference run
    // can stay quiet.
    write_s16le(f, dir.path / "check.raw", 2 * 48000);
    const auto check = run_child(opusenc_args(complexity, dir.path / "check.raw", dir.path / "check.opus", false),
                                 std::chrono::seconds(60), true);
    const bool settings_match = check.ok && check.output.find("(VoIP)") != std::string::npos &&
                                check.output.find("20ms packets, 48 kbit/s CVBR") != std::string::npos;
    // A mismatch does not stop the benchmark: it is printed, and the opusenc_settings_confirmed
    // counter becomes 0 so that the ratio can be read accordingly.
    if (!settings_match) {
      std::fprintf(stderr, "opusenc did not confirm VoIP / 20ms packets, 48 kbit/s CVBR:\n%s\n", check.output.c_str());
    }
    const auto reference = run_child(opusenc_args(complexity, dir.path / "in.raw", dir.path / "ref.opus", true),
                                     std::chrono::seconds(600), false);
    // The reference's CPU time is a divisor in the counters below, so a failed run has to end
    // here.
    if (!reference.ok) {
      state.SkipWithError("opusenc failed");
      return;
    }

    // 3. Lock hold per push, measured inside the locked section, over the steady state.
    auto timed = std::make_shared<SharedMixer>(open_mixer(dir.path / "timed.ogg", log));
    std::vector<std::uint64_t> all_ns, frame_ns;
    // For 600 s this is 120,000 entries, one per push, and the next line allows 30,000 blocks of
    // 960 frames plus a margin. Reserving up front avoids regrowing the vectors while the lock is
    // held.
    all_ns.reserve(2 * n / chunk);
    frame_ns.reserve(n / 960 + 16);
    for (std::size_t at = 0; at < n; at += chunk) {
      const std::size_t len = std::min(chunk, n - at);
      const double t = static_cast<double>(at) / 48000.0;
      for (const Source source : {Source::Mic, Source::System}) {
        const auto& samples = source == Source::Mic ? f.left : f.right;
        (void)timed->with_lock([&](Mixer& m) {
          // The clock starts once the lock is held, so waiting for it is not measured; `ns` is
          // taken before the bookkeeping, which therefore stays out too.
          const auto t0 = std::chrono::steady_clock::now();
          const auto mixed = m.mixed;
          push_chunk(m, source, t, std::span<const float>(samples).subspan(at, len));
          const auto ns = static_cast<std::uint64_t>(
              std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count());
          if (at >= warm_up_frames) {
            all_ns.push_back(ns);
            // A change in `mixed` marks a push that advanced the mix. These pushes get their own
            // list, since the cheaper ones would hide their cost in the overall percentiles.
            if (m.mixed != mixed) frame_ns.push_back(ns);
          }
        });
      }
    }
    timed.reset();
    const auto all = percentiles(all_ns);
    const auto frames = percentiles(frame_ns);

    // 4. Worst cases: one source alone runs 3 s ahead of the mix; a 3 s hole in it releases ~150 frames in
    //    one push; a stop then flushes a 3 s backlog.
    auto worst = std::make_shared<SharedMixer>(open_mixer(dir.path / "worst.ogg", log));
    // Ten seconds of the System source alone, with nothing from Mic, builds up the backlog.
    const std::size_t lead = 10 * 48000;
    for (std::size_t at = 0; at < lead; at += chunk) {
      worst->push(Source::System, at / 48000.0, std::span<const float>(f.right).subspan(at, chunk));
    }
    double hole_us = 0;
    std::uint64_t hole_frames = 0;
    (void)worst->with_lock([&](Mixer& m) {
      const auto t0 = std::chrono::steady_clock::now();
      const auto mixed = m.mixed;
      // The earlier pushes end at 10 s and this chunk is stamped (480,000 + 144,000) / 48,000 = 13
      // s, which makes the hole of 3 s.
      push_chunk(m, Source::System, (lead + 3 * 48000) / 48000.0, std::span<const float>(f.right).subspan(lead, chunk));
      hole_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
      // Converts mixed samples per channel into blocks of 960, or 20 ms: 144,000 would give 150.
      hole_frames = (m.mixed - mixed) / 960;
    });
    double finish_us = 0;
    (void)worst->with_lock([&](Mixer& m) {
      const auto t0 = std::chrono::steady_clock::now();
      (void)finish_recording(m);
      finish_us = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
    });
    worst.reset();

    // As an example, 6 s of CPU for 600 s of audio would give 100 times real time, 1 % of one core
    // and 36 s per hour of audio.
    state.counters["audio_s"] = audio_s;
    state.counters["cpu_s"] = ours_cpu;
    state.counters["x_realtime"] = audio_s / ours_cpu;
    state.counters["pct_of_one_core"] = 100.0 * ours_cpu / audio_s;
    state.counters["cpu_s_per_audio_hour"] = ours_cpu * 3600.0 / audio_s;
    state.counters["encode_share_pct"] = 100.0 * encode_cpu / ours_cpu;
    state.counters["opusenc_x_realtime"] = audio_s / reference.cpu_seconds;
    state.counters["cpu_ratio_vs_opusenc"] = ours_cpu / reference.cpu_seconds;
    state.counters["opusenc_settings_confirmed"] = settings_match ? 1 : 0;
    state.counters["complexity"] = complexity;
    state.counters["allocs_raw"] = static_cast<double>(allocs);
    state.counters["allocs_per_packet"] = static_cast<double>(allocs) / static_cast<double>(counted_pushes);
    state.counters["lock_p50_us"] = all.p50;
    state.counters["lock_p99_us"] = all.p99;
    state.counters["lock_max_us"] = all.max;
    state.counters["frame_lock_p50_us"] = frames.p50;
    state.counters["frame_lock_p99_us"] = frames.p99;
    state.counters["frame_lock_max_us"] = frames.max;
    state.counters["hole_push_us"] = hole_us;
    state.counters["hole_push_frames"] = static_cast<double>(hole_frames);
    state.counters["finish_3s_backlog_us"] = finish_us;
    // Decimal megabytes: 3.6 million bytes for 600 s would be 21.6 MB per hour.
    state.counters["file_mb_per_hour"] = static_cast<double>(bytes) / 1e6 * 3600.0 / audio_s;
  }
}

void BM_CapturePipelineSpeechLike(benchmark::State& state) { run_fixture(state, 0); }
void BM_CapturePipelineWhiteNoise(benchmark::State& state) { run_fixture(state, 1); }

// One iteration is fixed because a single pass already pushes the full ten minutes twice and runs
// opusenc as well; the library would otherwise choose the count itself.
BENCHMARK(BM_CapturePipelineSpeechLike)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_CapturePipelineWhiteNoise)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace capture::bench

BENCHMARK_MAIN();
