/*
 * Collects CPU times and call counts around the capture backend. The linker sends calls of
 * SharedMixer::push and pa_stream_peek to the __wrap_ functions at the end, which call the real
 * ones and add to push_totals and reads. The bench clears both with reset_counts before a run and
 * reads them through push_counts, stream_reads and streams_read_by. Process and thread CPU times
 * come from /proc and getrusage instead; they are running totals, which a reset does not touch.
 */
#include "pulse_bench_probes.hpp"

#include <pthread.h>
#include <pulse/stream.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <span>
#include <sstream>

#include "capture/shared_mixer.hpp"

// The link wraps these two (see pulse_capture.cmake): every call the backend makes lands here first.
#define ULVO_PUSH_SYMBOL _ZN7capture11SharedMixer4pushENS_6SourceEdSt4spanIKfLm18446744073709551615EE
#define ULVO_GLUE(a, b) a##b
// The extra step lets the symbol macro expand before ## joins the parts; used directly, ULVO_GLUE
// would yield __wrap_ULVO_PUSH_SYMBOL.
#define ULVO_NAME(prefix, symbol) ULVO_GLUE(prefix, symbol)

extern "C" {
// A member function's call passes `this` first, then its arguments, as a free function with those
// parameters does.
void ULVO_NAME(__real_, ULVO_PUSH_SYMBOL)(capture::SharedMixer* self, capture::Source source, double t,
                                           std::span<const float> mono);
void ULVO_NAME(__wrap_, ULVO_PUSH_SYMBOL)(capture::SharedMixer* self, capture::Source source, double t,
                                           std::span<const float> mono);
int __real_pa_stream_peek(pa_stream* stream, const void** data, size_t* nbytes);
int __wrap_pa_stream_peek(pa_stream* stream, const void** data, size_t* nbytes);
}

namespace bench::pulse {
namespace {

// This clock advances only while the calling thread runs, so time spent waiting for a lock or for
// the processor is not counted.
double thread_cpu_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

struct PushTotals {
  std::atomic<std::uint64_t> pushes{0};
  std::atomic<std::uint64_t> cpu_ns{0};
};
// Index 0 is the microphone and 1 any other source, as the push wrapper chooses them.
PushTotals push_totals[2];

// The mutex guards the list, which capture threads extend while the bench reads it. The stream
// pointer serves only as a key and is not dereferenced.
struct Reads {
  std::mutex mutex;
  std::vector<std::pair<pa_stream*, StreamReads>> streams;
} reads;

std::optional<double> stat_cpu_seconds(const std::filesystem::path& stat) {
  std::ifstream in(stat);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name stands in parentheses and may itself hold spaces or a closing one, so the fields are
  // counted from the last.
  const auto close = text.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // After the name: state is field 3, utime 14 and stime 15 (1-based over the whole line).
  if (f.size() < 13) return std::nullopt;
  // f[0] is field 3, so field n is f[n - 3], and fields 14 and 15 are f[11] and f[12]. At 100
  // ticks per second, 250 + 50 ticks are 3 s.
  const double ticks = std::stod(f[11]) + std::stod(f[12]);
  return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::optional<double> process_cpu_seconds(pid_t pid) {
  return stat_cpu_seconds("/proc/" + std::to_string(pid) + "/stat");
}

double own_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto s = [](const timeval& tv) { return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// Sees only threads that are still alive, so it has to be called before the capture is stopped. A
// name without a living thread is absent from the result.
std::map<std::string, double> thread_cpu_seconds(const std::vector<std::string>& names) {
  std::map<std::string, double> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (!std::getline(comm, name) || std::find(names.begin(), names.end(), name) == names.end()) continue;
    if (auto cpu = stat_cpu_seconds(task.path() / "stat")) out[name] += *cpu;
  }
  return out;
}

// source must be 0 or 1. The two values are loaded one after the other, so a push in progress may
// show in one and not yet in the other.
PushCounts push_counts(int source) {
  return {push_totals[source].pushes.load(), static_cast<double>(push_totals[source].cpu_ns.load()) * 1e-9};
}

std::vector<StreamReads> stream_reads() {
  std::lock_guard lock(reads.mutex);
  std::vector<StreamReads> out;
  for (const auto& [stream, r] : reads.streams) out.push_back(r);
  return out;
}

std::size_t streams_read_by(const std::string& thread) {
  std::lock_guard lock(reads.mutex);
  return static_cast<std::size_t>(std::count_if(reads.streams.begin(), reads.streams.end(),
                                                 [&](const auto& s) { return s.second.thread == thread; }));
}

// Streams are known by address, and a later run may get an address used before; clearing the list
// keeps the two apart. Call it while no capture is running.
void reset_counts() {
  for (auto& t : push_totals) {
    t.pushes = 0;
    t.cpu_ns = 0;
  }
  std::lock_guard lock(reads.mutex);
  reads.streams.clear();
}

Spread spread(std::vector<double> values) {
  Spread s;
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    // Takes the nearest rank, without interpolation. For 50 values p50 is index 25 - 1 = 24, and
    // p99 is ceil(49.5) - 1 = 49, the same as the maximum.
    const auto i = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size()))) - 1;
    return values[std::min(i, values.size() - 1)];
  };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = values.back();
  return s;
}

}  // namespace bench::pulse

extern "C" void ULVO_NAME(__wrap_, ULVO_PUSH_SYMBOL)(capture::SharedMixer* self, capture::Source source, double t,
                                                      std::span<const float> mono) {
  const double before = bench::pulse::thread_cpu_now();
  ULVO_NAME(__real_, ULVO_PUSH_SYMBOL)(self, source, t, mono);
  const double spent = bench::pulse::thread_cpu_now() - before;
  auto& totals = bench::pulse::push_totals[source == capture::Source::Mic ? 0 : 1];
  // Relaxed order is enough, because the counters are plain sums and guard no other data.
  totals.pushes.fetch_add(1, std::memory_order_relaxed);
  totals.cpu_ns.fetch_add(static_cast<std::uint64_t>(spent * 1e9), std::memory_order_relaxed);
}

extern "C" int __wrap_pa_stream_peek(pa_stream* stream, const void** data, size_t* nbytes) {
  const int r = __real_pa_stream_peek(stream, data, nbytes);
  // Errors and empty buffers are not counted. A hole has a size but no data, so it counts as a
  // read.
  if (r != 0 || *nbytes == 0) return r;
  auto& reads = bench::pulse::reads;
  std::lock_guard lock(reads.mutex);
  auto it = std::find_if(reads.streams.begin(), reads.streams.end(), [&](const auto& s) { return s.first == stream; });
  if (it == reads.streams.end()) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    // The name is that of the thread making the first read, and the stream stays under it even if
    // another thread reads it later.
    reads.streams.push_back({stream, {name, 0}});
    // Adding an element may move the list's storage, so the iterator is taken anew.
    it = reads.streams.end() - 1;
  }
  ++it->second.reads;
  return r;
}
