// The multipart upload of a recording, against ulvo-fake-service in another process. Our side is
// upload_recording_body in a child process (ulvo_multipart_bench_upload), so that wait4 gives its own peak
// resident memory; the reference is the curl tool doing the same begin, parts and completion, the parts from
// one curl process. Reports peak memory per part size and file size, the 413-then-multipart road, and
// throughput on loopback. Every upload is checked against what the fake stored, so no figure comes from a
// broken upload.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "upload_bench_support.hpp"

namespace {

namespace fs = std::filesystem;
using ulvo::bench::ChildRun;
using ulvo::bench::exited_ok;
using ulvo::bench::median;
using ulvo::bench::peak;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t big_size = 256 * MiB;
constexpr std::uint64_t mid_size = 64 * MiB;
constexpr std::uint64_t one_put_size = 48 * MiB;  // the largest file that still goes in one PUT
constexpr std::uint64_t reference_part = 8 * MiB;
const std::string recording = "bench";
const std::string upload_query = "interruptions=0&client=bench";

struct Setup {
  fs::path dir;
  fs::path big, mid, one_put, empty;
  std::vector<fs::path> big_parts;  // the big file cut by split(1) into reference_part pieces, in order
  ulvo::bench::FakeChild fake;
  bool ready = false;
  std::string why_not;
};

std::uint64_t size_of(const fs::path& path) { return static_cast<std::uint64_t>(fs::file_size(path)); }

Setup& setup() {
  static Setup s = [] {
    Setup made;
    // The three files and the big one's split copy; a full disk would only make the runs fail obscurely.
    const std::uint64_t needed = 2 * big_size + mid_size + one_put_size + 256 * MiB;
    std::error_code error;
    if (fs::space(fs::temp_directory_path(), error).available < needed || error) {
      made.why_not = "not enough free space in the temporary folder";
      return made;
    }
    made.dir = ulvo::bench::make_temp_dir("ulvo-multipart-bench-");
    if (made.dir.empty()) {
      made.why_not = "no temporary folder";
      return made;
    }
    made.big = made.dir / "big.m4a";
    made.mid = made.dir / "mid.m4a";
    made.one_put = made.dir / "one-put.m4a";
    made.empty = made.dir / "empty.m4a";
    ulvo::bench::write_random_file(made.big, big_size, 1);
    ulvo::bench::write_random_file(made.mid, mid_size, 2);
    ulvo::bench::write_random_file(made.one_put, one_put_size, 3);
    std::ofstream(made.empty, std::ios::binary);

    fs::path parts = made.dir / "parts";
    fs::create_directory(parts);
    // p001, p002, …: a fixed-width suffix, so that the names sort in the file's order.
    ChildRun split = ulvo::bench::run_child({"split", "-b", std::to_string(reference_part), "--numeric-suffixes=1",
                                             "-a", "3", made.big.string(), (parts / "p").string()});
    if (!exited_ok(split)) {
      made.why_not = "split failed";
      return made;
    }
    for (const auto& entry : fs::directory_iterator(parts)) made.big_parts.push_back(entry.path());
    std::sort(made.big_parts.begin(), made.big_parts.end());
    if (made.big_parts.size() != big_size / reference_part) {
      made.why_not = "split made " + std::to_string(made.big_parts.size()) + " parts";
      return made;
    }
    if (!made.fake.start(ULVO_FAKE_SERVICE_PATH)) {
      made.why_not = "the fake service did not start";
      return made;
    }
    made.ready = true;
    return made;
  }();
  return s;
}

// Empties the fake (it caps what it stores) and sets the plan it answers to begin with.
bool prepare_fake(Setup& s, std::uint64_t part_size, std::uint64_t single_put_limit) {
  nlohmann::json config = {{"partSize", part_size}, {"singlePutLimit", single_put_limit}};
  return s.fake.control("/_fake/reset", "{}") && s.fake.control("/_fake/config", config.dump());
}


// What the fake saw of one upload, from its log.
struct Traffic {
  std::size_t requests = 0;
  std::size_t connections = 0;  // distinct client ports
  bool finished = false;        // the last request (the completion or the one PUT) and every part got a 2xx
  std::map<std::uint32_t, std::string> part_sha256;  // part number: the digest the fake took of its body
};
Traffic traffic(Setup& s) {
  ChildRun log = ulvo::bench::run_child({"curl", "-sS", "--fail", s.fake.base + "/_fake/log"});
  Traffic seen;
  if (!exited_ok(log)) return seen;
  auto entries = nlohmann::json::parse(log.out, nullptr, false);
  if (!entries.is_array() || entries.empty()) return seen;
  std::set<int> ports;
  bool parts_ok = true;
  const std::string part_path = "/audio/multipart/";
  for (const auto& entry : entries) {
    ports.insert(entry.value("peerPort", 0));
    if (entry.value("route", "") != "mp-part") continue;
    std::string target = entry.value("target", "");
    std::size_t at = target.find(part_path);
    if (at == std::string::npos) continue;
    auto n = static_cast<std::uint32_t>(std::strtoul(target.c_str() + at + part_path.size(), nullptr, 10));
    parts_ok = parts_ok && entry.value("status", 0) / 100 == 2;
    seen.part_sha256[n] = entry.value("bodySha256", "");
  }
  const auto& last = entries.back();
  std::string last_route = last.value("route", "");
  seen.finished = parts_ok && last.value("status", 0) / 100 == 2 &&
                  (last_route == "mp-complete" || last_route == "audio-put");
  seen.requests = entries.size();
  seen.connections = ports.size();
  return seen;
}

struct Figures {
  std::vector<double> throughput;  // bytes per second
  std::vector<double> wall_throughput;  // curl only: with its process start-ups
  std::vector<long> rss_kib;
  std::vector<double> cpu_seconds;
  Traffic traffic;
  std::uint64_t events = 0;
  std::size_t checked_bytes = 0;    // runs whose stored copy was compared with the file
  std::size_t checked_digests = 0;  // runs whose part digests matched those of such a run
  std::optional<std::map<std::uint32_t, std::string>> verified_parts;  // the digests of that compared run
};

// The first run of a configuration has the fake's stored copy compared with the file byte for byte, which
// costs about as much as the upload; its later runs must leave the same part digests in the fake's log, and
// the fake joins the same parts into the same copy. A file without parts is always compared whole.
bool check_stored(Setup& s, const fs::path& file, Figures& into, std::string& why) {
  Traffic seen = traffic(s);
  if (!seen.finished) {
    why = "the fake's log shows a refused part or no accepted completion";
    return false;
  }
  if (into.verified_parts && !seen.part_sha256.empty()) {
    if (*into.verified_parts != seen.part_sha256) {
      why = "the parts the fake took differ from those of a verified run";
      return false;
    }
    ++into.checked_digests;
  } else {
    if (!s.fake.stored_equals(recording, 0, file)) {
      why = "the fake's stored copy differs from the file";
      return false;
    }
    into.verified_parts = seen.part_sha256;
    ++into.checked_bytes;
  }
  into.traffic = std::move(seen);
  return true;
}

// Keyed by (file MiB, part MiB); the 413 road and the baseline have their own.
std::map<std::pair<std::uint64_t, std::uint64_t>, Figures> ours;
Figures too_large_then_parts, baseline, curl_tool;
Figures curl_paired;  // the curl runs made back to back with ours
std::vector<double> paired_ratio;  // ours / curl, each pair back to back so that load changes hit both
bool any_failure = false;

// One run of our uploading child; false (with the reason) when it failed or the stored copy differs.
bool run_ours(Setup& s, const fs::path& file, std::uint64_t part_size, std::uint64_t single_put_limit,
              Figures& into, double& seconds, std::string& why) {
  if (!prepare_fake(s, part_size, single_put_limit)) {
    why = "the fake refused its configuration";
    return false;
  }
  ChildRun r = ulvo::bench::run_child({ULVO_MULTIPART_BENCH_UPLOAD_PATH, s.fake.base, file.string(), recording});
  std::uint64_t events = 0;
  std::istringstream(r.out) >> seconds >> events;
  if (!exited_ok(r) || seconds <= 0) {
    why = "our upload failed (the child's standard error says why)";
    return false;
  }
  if (!check_stored(s, file, into, why)) return false;
  into.events = events;
  into.rss_kib.push_back(r.peak_rss_kib);
  into.cpu_seconds.push_back(r.cpu_seconds);
  into.throughput.push_back(static_cast<double>(size_of(file)) / seconds);
  s.fake.control("/_fake/reset", "{}");
  return true;
}

std::string encode_query_value(std::string_view text) {
  // The reference client encodes on its own: it must not lean on the code it is compared with.
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out.push_back(static_cast<char>(c));
    } else {
      out += {'%', hex[c >> 4], hex[c & 15]};
    }
  }
  return out;
}

// The sum of the time_total figures curl printed, one per line after `lead`, and whether each transfer was
// answered with a 2xx status.
struct CurlTimes {
  double seconds = 0;
  std::size_t transfers = 0;
  bool all_2xx = true;
};
CurlTimes read_curl_times(const std::string& out, std::string_view lead) {
  CurlTimes times;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.starts_with(lead)) continue;
    int status = 0;
    double total = 0;
    std::istringstream(line.substr(lead.size())) >> status >> total;
    times.all_2xx = times.all_2xx && status / 100 == 2;
    times.seconds += total;
    ++times.transfers;
  }
  return times;
}

// The reference: begin with one curl POST, every part from one curl process (which keeps its connection
// where the server lets it), complete with a last POST. Its time is the sum of curl's own time_total figures,
// which, like our child's figure, leaves out process start-up.
struct CurlRun {
  double throughput = 0;
  double wall_throughput = 0;  // from the bench's own clock around the three processes, start-up included
  long peak_rss_kib = 0;  // of the process that sends the parts
  double cpu_seconds = 0;  // of all three processes
  std::string why;
};
CurlRun run_curl(Setup& s, Figures& into) {
  CurlRun result;
  if (!prepare_fake(s, reference_part, 0)) {
    result.why = "the fake refused its configuration";
    return result;
  }
  const std::string lead = "@curl ";
  const std::string write_out = "\n" + lead + "%{http_code} %{time_total}\n";
  const std::string mp = s.fake.base + "/v1/recordings/" + recording + "/audio/multipart";
  const std::vector<std::string> common = {"curl", "-sS", "-g", "-H", "Expect:", "-H", "authorization: Bearer T",
                                           "-H", "x-ulvo-lang;"};

  std::vector<std::string> begin = common;
  nlohmann::json begin_body = {{"mime", "audio/mp4"}, {"totalBytes", big_size}};
  for (const std::string& arg : {std::string("-H"), std::string("content-type: application/json"),
                                 std::string("--data-binary"), begin_body.dump(), std::string("-w"), write_out, mp}) {
    begin.push_back(arg);
  }
  auto started = std::chrono::steady_clock::now();
  ChildRun begun = ulvo::bench::run_child(begin);
  CurlTimes begin_times = read_curl_times(begun.out, lead);
  auto plan = nlohmann::json::parse(begun.out.substr(0, begun.out.find("\n" + lead)), nullptr, false);
  if (!exited_ok(begun) || !begin_times.all_2xx || !plan.is_object() || !plan.contains("uploadId") ||
      plan.value("partSize", std::uint64_t{0}) != reference_part ||
      plan.value("totalParts", std::size_t{0}) != s.big_parts.size()) {
    result.why = "curl's begin failed or the plan is not " + std::to_string(s.big_parts.size()) + " parts";
    return result;
  }
  const std::string upload_id = "?uploadId=" + encode_query_value(plan["uploadId"].get<std::string>());

  // One process, one connection while the server keeps it: each -T pairs with the URL that follows it.
  std::vector<std::string> parts = common;
  for (const std::string& arg : {std::string("-H"), std::string("content-type: application/octet-stream"),
                                 std::string("-w"), write_out}) {
    parts.push_back(arg);
  }
  for (std::size_t n = 1; n <= s.big_parts.size(); ++n) {
    for (const std::string& arg : {std::string("-T"), s.big_parts[n - 1].string(), std::string("-o"),
                                   std::string("/dev/null"), mp + "/" + std::to_string(n) + upload_id}) {
      parts.push_back(arg);
    }
  }
  ChildRun sent = ulvo::bench::run_child(parts);
  CurlTimes part_times = read_curl_times(sent.out, lead);
  if (!exited_ok(sent) || !part_times.all_2xx || part_times.transfers != s.big_parts.size()) {
    result.why = "curl's parts failed";
    return result;
  }

  // content-length 0 and no content type, as our completion sends it.
  std::vector<std::string> complete = common;
  for (const std::string& arg : {std::string("-H"), std::string("content-type:"), std::string("--data-binary"),
                                 std::string(""), std::string("-w"), write_out,
                                 mp + "/complete" + upload_id + "&" + upload_query}) {
    complete.push_back(arg);
  }
  ChildRun completed = ulvo::bench::run_child(complete);
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  CurlTimes complete_times = read_curl_times(completed.out, lead);
  if (!exited_ok(completed) || !complete_times.all_2xx || complete_times.transfers != 1) {
    result.why = "curl's completion failed";
    return result;
  }
  if (!check_stored(s, s.big, into, result.why)) {
    result.why = "curl's upload: " + result.why;
    return result;
  }
  s.fake.control("/_fake/reset", "{}");
  double seconds = begin_times.seconds + part_times.seconds + complete_times.seconds;
  result.throughput = seconds > 0 ? static_cast<double>(big_size) / seconds : 0;
  result.wall_throughput = static_cast<double>(big_size) / wall;
  result.peak_rss_kib = sent.peak_rss_kib;
  result.cpu_seconds = begun.cpu_seconds + sent.cpu_seconds + completed.cpu_seconds;
  return result;
}

void fail(benchmark::State& state, const std::string& why) {
  any_failure = true;
  state.SkipWithError(why.c_str());
}

void measure_ours(benchmark::State& state, const fs::path& file, std::uint64_t part_size,
                  std::uint64_t single_put_limit, Figures& into, bool paired) {
  Setup& s = setup();
  if (!s.ready) {
    fail(state, s.why_not);
    return;
  }
  for (auto _ : state) {
    double seconds = 0;
    std::string why;
    if (!run_ours(s, file, part_size, single_put_limit, into, seconds, why)) {
      fail(state, why);
      return;
    }
    state.SetIterationTime(seconds);
    if (paired) {
      state.PauseTiming();
      CurlRun theirs = run_curl(s, curl_paired);
      state.ResumeTiming();
      if (theirs.throughput <= 0) {
        fail(state, theirs.why);
        return;
      }
      curl_paired.throughput.push_back(theirs.throughput);
      curl_paired.wall_throughput.push_back(theirs.wall_throughput);
      curl_paired.cpu_seconds.push_back(theirs.cpu_seconds);
      curl_paired.rss_kib.push_back(theirs.peak_rss_kib);
      paired_ratio.push_back(into.throughput.back() / theirs.throughput);
    }
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak(into.rss_kib)) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size_of(file)));
}

// Args: file MiB, part MiB. The one-PUT limit is left off: both files are above ours and go multipart at once.
void BM_OursMultipart(benchmark::State& state) {
  Setup& s = setup();
  auto file_mib = static_cast<std::uint64_t>(state.range(0));
  auto part_mib = static_cast<std::uint64_t>(state.range(1));
  const fs::path& file = file_mib * MiB == big_size ? s.big : s.mid;
  bool paired = file_mib * MiB == big_size && part_mib * MiB == reference_part;
  measure_ours(state, file, part_mib * MiB, 0, ours[{file_mib, part_mib}], paired);
}

// A file that fits one PUT, refused with 413 by a fake whose limit is 1 MiB, then sent in 8 MiB parts.
void BM_OursTooLargeThenMultipart(benchmark::State& state) {
  measure_ours(state, setup().one_put, reference_part, 1 * MiB, too_large_then_parts, false);
}

// The same child with an empty file (one empty PUT): what the process costs before any audio.
void BM_OursEmptyFileBaseline(benchmark::State& state) {
  measure_ours(state, setup().empty, reference_part, 0, baseline, false);
}

void BM_CurlMultipart(benchmark::State& state) {
  Setup& s = setup();
  if (!s.ready) {
    fail(state, s.why_not);
    return;
  }
  for (auto _ : state) {
    CurlRun r = run_curl(s, curl_tool);
    if (r.throughput <= 0) {
      fail(state, r.why);
      return;
    }
    state.SetIterationTime(static_cast<double>(big_size) / r.throughput);
    curl_tool.throughput.push_back(r.throughput);
    curl_tool.wall_throughput.push_back(r.wall_throughput);
    curl_tool.rss_kib.push_back(r.peak_rss_kib);
    curl_tool.cpu_seconds.push_back(r.cpu_seconds);
  }
  state.counters["peak_rss_MiB"] = static_cast<double>(peak(curl_tool.rss_kib)) / 1024.0;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_size));
}

BENCHMARK(BM_OursEmptyFileBaseline)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursMultipart)->ArgNames({"file_MiB", "part_MiB"})->Args({256, 8})->UseManualTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursMultipart)->ArgNames({"file_MiB", "part_MiB"})->Args({256, 4})->Args({256, 16})->Args({64, 8})
    ->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OursTooLargeThenMultipart)->UseManualTime()->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CurlMultipart)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }
double mb_per_s(double bytes_per_second) { return bytes_per_second / 1e6; }

std::string checks(const Figures& f) {
  return std::to_string(f.checked_bytes) + " bytes, " + std::to_string(f.checked_digests) + " digests";
}

void print_row(const std::string& name, const Figures& f, double baseline_mib) {
  if (f.rss_kib.empty()) {
    std::printf("%-36s no figure: the runs failed\n", name.c_str());
    return;
  }
  std::printf("%-36s %8.1f %9.1f %8zu %6zu %7llu %7.2f  %s\n", name.c_str(), mib(peak(f.rss_kib)),
              mib(peak(f.rss_kib)) - baseline_mib, f.traffic.requests, f.traffic.connections,
              static_cast<unsigned long long>(f.events), median(f.cpu_seconds), checks(f).c_str());
}

void report() {
  const double base_mib = mib(peak(baseline.rss_kib));
  std::printf("\nmultipart upload: peak RSS of the uploading child (wait4, highest of its runs), what the fake saw of\n"
              "one run (requests, client connections), progress events, median CPU seconds, and how runs were checked\n"
              "(bytes: the stored copy compared with the file; digests: the parts' digests equal a compared run's)\n");
  std::printf("%-36s %8s %9s %8s %6s %7s %7s  %s\n", "configuration", "peak MiB", "over base", "requests", "conns",
              "events", "cpu s", "checked");
  print_row("empty file (baseline, one PUT)", baseline, base_mib);
  const std::pair<std::uint64_t, std::uint64_t> rows[] = {{256, 4}, {256, 8}, {256, 16}, {64, 8}};
  for (const auto& key : rows) {
    print_row(std::to_string(key.first) + " MiB file, " + std::to_string(key.second) + " MiB parts", ours[key],
              base_mib);
  }
  print_row("48 MiB file, 413, then 8 MiB parts", too_large_then_parts, base_mib);
  auto curl_row = [](const char* name, const Figures& f) {
    if (f.cpu_seconds.empty()) return;
    std::printf("%-36s %8.1f %9s %8zu %6zu %7s %7.2f  %s\n", name, mib(peak(f.rss_kib)), "-", f.traffic.requests,
                f.traffic.connections, "-", median(f.cpu_seconds), checks(f).c_str());
  };
  curl_row("curl, 256 MiB in 8 MiB parts", curl_tool);
  curl_row("curl, the same, paired with ours", curl_paired);

  auto over = [&](std::uint64_t file_mib, std::uint64_t part_mib) {
    return mib(peak(ours[{file_mib, part_mib}].rss_kib)) - base_mib;
  };
  std::printf("\nexpected (a note, not asserted): multipart at most about two parts plus a few MiB over the baseline,\n"
              "no growth with the file (64 vs 256 MiB at 8 MiB parts), and the 413 road about the file's size, its\n"
              "whole-file buffer being freed before the first part.\n");
  std::printf("measured over the baseline: %.2f parts at 4 MiB, %.2f at 8 MiB, %.2f at 16 MiB; 256 MiB minus 64 MiB\n"
              "file at 8 MiB parts %+.1f MiB; 413 road minus the 48 MiB file %+.1f MiB\n",
              over(256, 4) / 4, over(256, 8) / 8, over(256, 16) / 16, over(256, 8) - over(64, 8),
              mib(peak(too_large_then_parts.rss_kib)) - base_mib - static_cast<double>(one_put_size / MiB));

  const Figures& ours_ref = ours[{256, 8}];
  double ours_speed = median(ours_ref.throughput), curl_speed = median(curl_tool.throughput);
  std::printf("\nthroughput on loopback, 256 MiB in 8 MiB parts, MB = 10^6 bytes, medians\n");
  std::printf("%-44s %8s %8s %8s\n", "", "ours", "curl", "ratio");
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  double curl_wall = median(curl_tool.wall_throughput);
  std::printf("%-44s %8.1f %8.1f %8.2f\n", "separate rows (MB/s)", mb_per_s(ours_speed), mb_per_s(curl_speed),
              ratio(ours_speed, curl_speed));
  std::printf("%-44s %8.1f %8.1f %8.2f\n", "  curl by wall clock, its start-ups included", mb_per_s(ours_speed),
              mb_per_s(curl_wall), ratio(ours_speed, curl_wall));
  std::vector<double> pairs = paired_ratio;
  std::sort(pairs.begin(), pairs.end());
  std::printf("%-44s %8.1f %8.1f %8.2f  (pairs %.2f to %.2f)\n", "back-to-back pairs (MB/s; ratio per pair)",
              mb_per_s(ours_speed), mb_per_s(median(curl_paired.throughput)), median(paired_ratio),
              pairs.empty() ? 0.0 : pairs.front(), pairs.empty() ? 0.0 : pairs.back());
  std::printf("%-44s %8.2f %8.2f\n", "CPU seconds per upload (client side)", median(ours_ref.cpu_seconds),
              median(curl_tool.cpu_seconds));
  std::printf("runs: ours %zu, curl %zu separate and %zu paired\n", ours_ref.throughput.size(),
              curl_tool.throughput.size(), curl_paired.throughput.size());
  std::printf("this process's own peak RSS: %.1f MiB (the children's figures start from it)\n",
              mib(ulvo::bench::own_peak_rss_kib()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  report();

  Setup& s = setup();
  s.fake.stop();
  std::error_code ignored;
  if (!s.dir.empty()) fs::remove_all(s.dir, ignored);
  return any_failure || !s.ready ? 1 : 0;
}
