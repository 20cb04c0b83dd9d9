// What the live push buys the user at the stop of a long meeting. A recording of two hours of speech-like
// audio, the capture pipeline's own Ogg Opus at its byte rate (about 6 kB/s; live_push_bench_record.cpp says
// how a file beyond ten minutes is made), grows while it is pushed every 90 s of its time, as the page pushes
// it; at the stop its last pages are appended and upload_recording_body completes it from the pushed
// stretches. The same file then goes on the one-file road under a fresh id. Both run in a
// child (live_push_bench_push), so that wait4 gives the pushing process's peak memory, against
// ulvo-fake-service in its own process, behind the fake's front proxy shaped as a real link: a fixed delay
// each way and an upload cap. Reports, per road, the time from the stop to the answered upload, the bytes
// sent after the stop and in all, and the child's peak memory; the figure of merit is the ratio of the two
// roads' stop-to-uploaded times. Both stored copies are compared with the file, so that no figure comes from
// a broken upload. No time is asserted.
//
// ULVO_LIVE_PUSH_SECONDS sets the recording's length (default 7200: two hours), ULVO_LIVE_PUSH_DELAY_MS the
// delay each way (20), ULVO_LIVE_PUSH_UP_BYTES_PER_S the upload cap (2097152).

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "upload_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ulvo::bench::ChildRun;
using ulvo::bench::exited_ok;

constexpr double push_every_s = 90;  // the page's live push, in the recording's time
const std::string live_id = "live";
const std::string whole_id = "whole";

double env_number(const char* name, double fallback) {
  const char* given = std::getenv(name);
  if (given == nullptr || *given == '\0') return fallback;
  char* end = nullptr;
  double value = std::strtod(given, &end);
  return end != given && *end == '\0' && value > 0 ? value : fallback;
}

struct Link {
  double seconds = env_number("ULVO_LIVE_PUSH_SECONDS", 7200);
  long delay_ms = static_cast<long>(env_number("ULVO_LIVE_PUSH_DELAY_MS", 20));
  std::uint64_t up_bytes_per_s = static_cast<std::uint64_t>(env_number("ULVO_LIVE_PUSH_UP_BYTES_PER_S", 2097152));
};

// What went up (client to service) in one road's requests, from the fake's log. A head's size is rebuilt
// from its request line and headers as the fake logged them.
struct Sent {
  std::size_t requests = 0;
  std::uint64_t head_bytes = 0;
  std::uint64_t body_bytes = 0;
  std::uint64_t bytes() const { return head_bytes + body_bytes; }
};

struct Road {
  explicit Road(std::string shown) : name(std::move(shown)) {}
  std::string name;
  double stop_to_uploaded_s = 0;
  long peak_rss_kib = 0;
  double cpu_seconds = 0;
  Sent all, after_stop;
  std::size_t audio_puts_after_stop = 0;  // the one-file road's PUT; none on the stretches road
  json child;                             // what the child printed
  bool ok = false;
};

struct Run {
  Link link;
  fs::path dir, source, recording;
  std::uint64_t file_bytes = 0;
  double recorded_s = 0;
  long recorder_rss_kib = 0;
  Road stretches{"stretches (live push)"}, one_file{"one file"};
  bool ready = false;
  std::string why_not;
};

// Adds a road's requests from the log: those of its recording, split at the stop's wall-clock time. Every
// request of the stretches road before the stop was answered before it, and none after it can arrive sooner
// than the link's delay, so the split is exact at a millisecond's grain.
bool tally(const json& log, const std::string& id, std::int64_t stop_ms, Road& road) {
  bool all_2xx = true;
  for (const json& entry : log) {
    if (entry.value("id", "") != id) continue;
    Sent one;
    one.requests = 1;
    one.head_bytes = entry.value("method", "").size() + 1 + entry.value("target", "").size() + 11 + 2;
    for (const json& header : entry.value("headers", json::array())) {
      one.head_bytes += header[0].get<std::string>().size() + 2 + header[1].get<std::string>().size() + 2;
    }
    one.body_bytes = entry.value("bodyLength", std::uint64_t{0});
    all_2xx = all_2xx && entry.value("status", 0) / 100 == 2;
    auto add = [&](Sent& into) {
      into.requests += one.requests;
      into.head_bytes += one.head_bytes;
      into.body_bytes += one.body_bytes;
    };
    add(road.all);
    if (std::stoll(entry.value("arrivedMs", std::string("0"))) >= stop_ms) {
      add(road.after_stop);
      if (entry.value("route", "") == "audio-put") ++road.audio_puts_after_stop;
    }
  }
  return all_2xx;
}

bool run_road(Run& r, Road& road, const std::vector<std::string>& args, ulvo::bench::FakeChild& fake,
              const std::string& id) {
  ChildRun child = ulvo::bench::run_child(args);
  road.peak_rss_kib = child.peak_rss_kib;
  road.cpu_seconds = child.cpu_seconds;
  road.child = json::parse(child.out, nullptr, false);
  if (!exited_ok(child) || !road.child.is_object()) {
    r.why_not = road.name + ": the child failed (its standard error says why)";
    return false;
  }
  json result = json::parse(road.child.value("result", std::string()), nullptr, false);
  if (!result.is_object() || result.value("status", json()) != "uploaded") {
    r.why_not = road.name + ": the upload's result is not uploaded";
    return false;
  }
  if (!fake.stored_equals(id, 0, r.recording)) {
    r.why_not = road.name + ": the fake's stored copy differs from the file";
    return false;
  }
  if (road.child.value("fileBytes", std::uint64_t{0}) != r.file_bytes) {
    r.why_not = road.name + ": the uploaded recording is not the file the capture wrote";
    return false;
  }
  road.stop_to_uploaded_s = road.child.value("uploadSeconds", 0.0);
  road.ok = true;
  return true;
}

Run& run() {
  static Run made = [] {
    Run r;
    r.dir = ulvo::bench::make_temp_dir("ulvo-live-push-bench-");
    if (r.dir.empty()) {
      r.why_not = "no temporary folder";
      return r;
    }
    r.source = r.dir / "capture.ogg";
    r.recording = r.dir / "meeting.ogg";
    ChildRun recorded =
        ulvo::bench::run_child({ULVO_LIVE_PUSH_BENCH_RECORD_PATH, r.source.string(), std::to_string(r.link.seconds)});
    if (!exited_ok(recorded) ||
        std::sscanf(recorded.out.c_str(), "%" SCNu64 " %lf", &r.file_bytes, &r.recorded_s) != 2) {
      r.why_not = "the recorder failed";
      return r;
    }
    r.recorder_rss_kib = recorded.peak_rss_kib;

    ulvo::bench::FakeChild fake;
    if (!fake.start(ULVO_FAKE_SERVICE_PATH, true)) {
      r.why_not = "the fake service did not start";
      return r;
    }
    // The service's routes only: the benchmark's own control requests are not on the measured link.
    json rule = {{"path", "^/v1/"},
                 {"action",
                  {{"kind", "link"},
                   {"upDelayMs", r.link.delay_ms},
                   {"downDelayMs", r.link.delay_ms},
                   {"upBytesPerSec", r.link.up_bytes_per_s}}}};
    bool shaped = fake.control("/_fake/rules", rule.dump());
    bool done = shaped &&
                run_road(r, r.stretches,
                         {ULVO_LIVE_PUSH_BENCH_PUSH_PATH, "live", fake.base, r.source.string(), r.recording.string(),
                          std::to_string(r.link.seconds), std::to_string(push_every_s), live_id},
                         fake, live_id) &&
                run_road(r, r.one_file,
                         {ULVO_LIVE_PUSH_BENCH_PUSH_PATH, "whole", fake.base, r.recording.string(), whole_id}, fake,
                         whole_id);
    if (!shaped) r.why_not = "the fake refused the link's rule";
    if (done) {
      ChildRun fetched = ulvo::bench::run_child({"curl", "-sS", "--fail", fake.base + "/_fake/log"});
      json log = json::parse(fetched.out, nullptr, false);
      done = exited_ok(fetched) && log.is_array() &&
             tally(log, live_id, r.stretches.child.value("stopMs", std::int64_t{0}), r.stretches) &&
             tally(log, whole_id, r.one_file.child.value("stopMs", std::int64_t{0}), r.one_file);
      if (!done) r.why_not = "the fake's log is missing or shows a refused request";
      if (done && r.stretches.audio_puts_after_stop != 0) {
        done = false;
        r.why_not = "the live recording was not completed from its stretches";
      }
    }
    fake.stop();
    r.ready = done;
    return r;
  }();
  return made;
}

void report_road(benchmark::State& state, const Road& road) {
  Run& r = run();
  for (auto _ : state) {
    if (!r.ready) {
      state.SkipWithError(r.why_not.c_str());
      return;
    }
    state.SetIterationTime(road.stop_to_uploaded_s);
  }
  state.counters["after_stop_MB"] = static_cast<double>(road.after_stop.bytes()) / 1e6;
  state.counters["in_all_MB"] = static_cast<double>(road.all.bytes()) / 1e6;
  state.counters["requests"] = static_cast<double>(road.all.requests);
  state.counters["peak_rss_MiB"] = static_cast<double>(road.peak_rss_kib) / 1024.0;
}

void BM_StopToUploadedFromStretches(benchmark::State& state) { report_road(state, run().stretches); }
void BM_StopToUploadedOneFile(benchmark::State& state) { report_road(state, run().one_file); }

BENCHMARK(BM_StopToUploadedFromStretches)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StopToUploadedOneFile)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

double mb(std::uint64_t bytes) { return static_cast<double>(bytes) / 1e6; }
double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

void report() {
  Run& r = run();
  if (!r.ready) {
    std::printf("\nlive push: no figures: %s\n", r.why_not.c_str());
    return;
  }
  const json& pushed = r.stretches.child;
  std::printf("\nlive push against the one-file road: %.1f s of speech-like Ogg Opus from the capture pipeline,\n"
              "%.3f MB (%.2f kB/s), pushed every %.0f s; link: %ld ms each way, up capped at %.2f MiB/s (the fake's\n"
              "front proxy); MB = 10^6 bytes, heads as the fake logged them\n",
              r.recorded_s, mb(r.file_bytes), static_cast<double>(r.file_bytes) / r.recorded_s / 1e3, push_every_s,
              r.link.delay_ms, static_cast<double>(r.link.up_bytes_per_s) / 1048576.0);
  std::printf("%-24s %12s %14s %14s %10s %9s %9s\n", "road", "stop->up s", "after stop MB", "in all MB", "requests",
              "peak MiB", "cpu s");
  for (const Road* road : {&r.stretches, &r.one_file}) {
    std::printf("%-24s %12.3f %14.3f %14.3f %10zu %9.1f %9.2f\n", road->name.c_str(), road->stop_to_uploaded_s,
                mb(road->after_stop.bytes()), mb(road->all.bytes()), road->all.requests, mib(road->peak_rss_kib),
                road->cpu_seconds);
  }
  const double ratio = r.stretches.stop_to_uploaded_s / r.one_file.stop_to_uploaded_s;
  std::printf("\nstop to uploaded, stretches / one file: %.4f (%.1fx sooner)\n", ratio, 1 / ratio);
  std::printf("after the stop: %zu requests on the stretches road, %zu on the one-file road; bytes %.4f of the "
              "one-file road's\n",
              r.stretches.after_stop.requests, r.one_file.after_stop.requests,
              static_cast<double>(r.stretches.after_stop.bytes()) / static_cast<double>(r.one_file.after_stop.bytes()));
  std::printf("in all, the stretches road sent %+.2f%% bytes against the one-file road: heads %.1f kB against\n"
              "%.1f kB, bodies %+lld bytes beside the file's %llu (the join's list)\n",
              100.0 * (static_cast<double>(r.stretches.all.bytes()) / static_cast<double>(r.one_file.all.bytes()) - 1),
              static_cast<double>(r.stretches.all.head_bytes) / 1e3,
              static_cast<double>(r.one_file.all.head_bytes) / 1e3,
              static_cast<long long>(r.stretches.all.body_bytes) - static_cast<long long>(r.file_bytes),
              static_cast<unsigned long long>(r.file_bytes));
  std::printf("during the meeting: %llu pushes (%llu failed) sent %llu chunks in %.2f s of pushing, the longest "
              "push %.3f s;\n%llu bytes were left to send at the stop\n",
              static_cast<unsigned long long>(pushed.value("pushes", 0)),
              static_cast<unsigned long long>(pushed.value("failedPushes", 0)),
              static_cast<unsigned long long>(pushed.value("chunks", 0)), pushed.value("pushSeconds", 0.0),
              pushed.value("longestPush", 0.0),
              static_cast<unsigned long long>(r.file_bytes - pushed.value("reachAtStop", std::uint64_t{0})));
  std::printf("recorder (its own process): peak %.1f MiB; this process's own peak RSS: %.1f MiB (the children's\n"
              "figures start from it)\n",
              mib(r.recorder_rss_kib), mib(ulvo::bench::own_peak_rss_kib()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();

  Run& r = run();
  std::error_code ignored;
  if (!r.dir.empty()) fs::remove_all(r.dir, ignored);
  return r.ready ? 0 : 1;
}
