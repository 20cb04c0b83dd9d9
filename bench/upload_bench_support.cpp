/*
 * Runs child processes for the benchmarks and measures them, and keeps a service child alive
 * between start() and stop(). run_child is the base: it collects or streams a program's output,
 * then reaps it for status, memory and CPU time, and control() and stored_equals() use it to run
 * curl against the service. Both need the address that start() reads from the child's first output
 * line, so start() must succeed first. The service's lifetime hangs on the write end of its input
 * pipe, held in stdin_fd.
 */
#include "upload_bench_support.hpp"

#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>

extern char** environ;

namespace ulvo::bench {

ChildRun run_child(const std::vector<std::string>& args, const std::function<void(std::string_view)>& consume_output) {
  ChildRun result;
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return result;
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
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return result;
  }
  char buffer[64 * 1024];
  ssize_t n = 0;
  // Reading comes before wait4 because a child blocked on a full pipe would never exit. The end of
  // output shows as 0 only when no write end is open, which is why the parent closed its own copy
  // above.
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) != 0) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::string_view block(buffer, static_cast<std::size_t>(n));
    if (consume_output) {
      consume_output(block);
    } else {
      result.out.append(block);
    }
  }
  ::close(pipe_fds[0]);
  rusage usage{};
  // A signal can interrupt the wait, so it is repeated; otherwise the child would stay unreaped
  // and its usage unread.
  while (::wait4(pid, &result.status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.peak_rss_kib = usage.ru_maxrss;
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  result.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  return result;
}

bool exited_ok(const ChildRun& run) {
  // -1 is not a wait status but the mark of a run that never started. A child killed by a signal
  // fails WIFEXITED.
  return run.status != -1 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
}

bool FakeChild::start(const std::string& program, bool front) {
  int in[2], out[2];
  if (::pipe(in) != 0) return false;
  if (::pipe(out) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return false;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Without front the first nullptr already ends the list, and the second is never reached.
  const char* argv[] = {program.c_str(), "--port", "0", "--token", "T", front ? "--front" : nullptr, nullptr};
  int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  stdin_fd = in[1];
  if (spawned != 0) {
    pid = 0;
    ::close(out[0]);
    return false;
  }
  // The first line says where it listens; the port is the kernel's choice.
  std::string line;
  char c = 0;
  pollfd p{out[0], POLLIN, 0};
  // Reads one byte at a time to stop right at the newline. The 10,000 ms limit applies to each
  // byte, not to the whole line. After a timeout the child may still be running, and stop() is
  // what ends it.
  while (line.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1) {
    line.push_back(c);
  }
  ::close(out[0]);
  const std::string lead = "listening on ";
  if (!line.starts_with(lead) || !line.ends_with('\n')) return false;
  base = line.substr(lead.size(), line.size() - lead.size() - 1);
  return true;
}

// Closing the pipe tells the child to end, so it must come before waitpid, which has no time
// limit. Resetting both fields makes a second call do nothing.
void FakeChild::stop() {
  if (stdin_fd >= 0) ::close(stdin_fd);
  stdin_fd = -1;
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  pid = 0;
}

bool FakeChild::control(const std::string& path, const std::string& body) {
  return exited_ok(
      run_child({"curl", "-sS", "--fail", "-o", "/dev/null", "-X", "POST", "--data-binary", body, base + path}));
}

bool FakeChild::stored_equals(const std::string& recording, std::uint32_t piece, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> expected(64 * 1024);
  std::uint64_t compared = 0;
  bool same = static_cast<bool>(in);
  ChildRun fetched = run_child(
      {"curl", "-sS", "--fail", base + "/_fake/audio?recording=" + recording + "&piece=" + std::to_string(piece)},
      [&](std::string_view block) {
        // After a mismatch the remaining blocks are still taken but ignored, so curl can finish. A
        // short read from the file means the stored copy is longer.
        while (same && !block.empty()) {
          std::size_t n = std::min(block.size(), expected.size());
          in.read(expected.data(), static_cast<std::streamsize>(n));
          same = static_cast<std::size_t>(in.gcount()) == n && std::memcmp(expected.data(), block.data(), n) == 0;
          compared += n;
          block.remove_prefix(n);
        }
      });
  std::error_code error;
  // The count catches a stored copy that is too short: 65,536 matching bytes of a 100,000-byte
  // file leave same true but fail here.
  return exited_ok(fetched) && same && compared == std::filesystem::file_size(file, error) && !error;
}

std::filesystem::path make_temp_dir(std::string_view prefix) {
  // mkdtemp replaces the X's in place, so the pattern has to be a writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

void write_random_file(const std::filesystem::path& path, std::uint64_t size, std::uint64_t seed) {
  constexpr std::size_t block = 64 * 1024;
  std::mt19937_64 generator(seed);
  std::vector<std::uint64_t> words(block / 8);
  std::ofstream out(path, std::ios::binary);
  for (std::uint64_t written = 0; written < size; written += block) {
    for (auto& w : words) w = generator();
    // Cuts the last block to size: 100,000 bytes are written as 65,536 and then 34,464.
    std::uint64_t n = std::min<std::uint64_t>(block, size - written);
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(n));
  }
}

// Takes a copy because sorting reorders it. With an even count the result is the upper middle
// value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long peak(const std::vector<long>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

long own_peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace ulvo::bench
