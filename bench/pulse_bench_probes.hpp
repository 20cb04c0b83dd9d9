#pragma once
// What the sound-server benchmark measures around the backend without changing it: CPU of this process, of
// its capture threads (by their kernel names) and of other processes from /proc; the CPU time spent inside
// SharedMixer::push and the reads of each record stream, counted by link-time wrappers (--wrap) of
// SharedMixer::push and pa_stream_peek; and percentiles of a set of durations.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace bench::pulse {

// utime + stime of a process (all its threads), in seconds; nothing when it cannot be read.
std::optional<double> process_cpu_seconds(pid_t pid);
// The same for this process, with microsecond resolution.
double own_cpu_seconds();
// CPU seconds of this process's threads that carry one of these kernel names, summed per name.
std::map<std::string, double> thread_cpu_seconds(const std::vector<std::string>& names);

struct PushCounts {
  std::uint64_t pushes = 0;
  double cpu_seconds = 0;  // of the pushing thread, inside push
};
// Per source: index 0 the microphone, 1 the system sound.
PushCounts push_counts(int source);

struct StreamReads {
  std::string thread;       // the kernel name of the thread that read it
  std::uint64_t reads = 0;  // peeks that handed out data or a hole
};
// The record streams read since the last reset, in the order they were first read.
std::vector<StreamReads> stream_reads();
// How many distinct streams the thread of this name has read since the last reset.
std::size_t streams_read_by(const std::string& thread);
void reset_counts();

struct Spread {
  double p50 = 0, p99 = 0, max = 0;
};
Spread spread(std::vector<double> values);

}  // namespace bench::pulse
