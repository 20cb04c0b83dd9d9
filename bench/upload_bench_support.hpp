#pragma once
// What the upload benchmarks share: running a child to its end with its peak resident memory, the fake
// service as a child process, random test files and the medians of the figures.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ulvo::bench {

struct ChildRun {
  std::string out;  // standard output, unless a consumer took it
  int status = -1;  // as wait4 gives it; -1 when the program could not be started
  long peak_rss_kib = 0;
  double cpu_seconds = 0;  // user and system time, from the same wait4
};

// Runs a program (looked up in PATH) to its end; its peak resident memory comes from wait4. With a consumer
// its standard output goes there block by block instead of into `out`, so that large answers never stay in
// this process.
ChildRun run_child(const std::vector<std::string>& args,
                   const std::function<void(std::string_view)>& consume_output = {});

// True when the run ended by exiting with 0.
bool exited_ok(const ChildRun& run);

// ulvo-fake-service as a child; it ends when its standard input closes.
struct FakeChild {
  pid_t pid = 0;
  int stdin_fd = -1;
  std::string base;  // http://127.0.0.1:{port}, as the fake printed it: its front proxy's when fronted

  // With `front`, a fault proxy listens before the fake (--front), and proxy rules shape its connections.
  bool start(const std::string& program, bool front = false);
  void stop();
  // POSTs the body to a /_fake/ control endpoint; true on a 2xx answer.
  bool control(const std::string& path, const std::string& body);
  // Streams the fake's stored copy of a recording's piece through a pipe and compares it block by block with
  // the file, so that neither copy is ever held whole in this process.
  bool stored_equals(const std::string& recording, std::uint32_t piece, const std::filesystem::path& file);
};

// A fresh directory under the temporary folder, named {prefix}XXXXXX.
std::filesystem::path make_temp_dir(std::string_view prefix);

// Random bytes from the seed. Written in 64 KiB blocks: the children's peak memory as wait4 reports it
// starts from this process's own high-water mark (posix_spawn shares our memory until exec), so the
// benchmark process must stay small.
void write_random_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed);

double median(std::vector<double> values);
long peak(const std::vector<long>& values);

// This process's own peak resident memory.
long own_peak_rss_kib();

}  // namespace ulvo::bench
