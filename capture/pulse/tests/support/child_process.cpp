/*
 * Starts child processes, waits for them and ends them, without leaving zombies or strays behind.
 * Everything a child needs is prepared before fork; become then wires its descriptors and signals
 * and execs. spawn_child hands the pid to the caller, who collects it through wait_child or
 * stop_child, while run_child does the whole round itself and gathers the output. All exits are
 * collected by reap, which yields a child's status just once.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "pipe_reader.hpp"

extern char** environ;

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

// An entry without '=' is its own name, since substr takes the whole text when find returns npos.
std::string_view name_of(std::string_view entry) { return entry.substr(0, entry.find('=')); }

// The pointers borrow from `texts`, which must outlive them and stay unchanged. The closing null
// is what execve needs to find the end.
std::vector<char*> c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (const auto& t : texts) out.push_back(const_cast<char*>(t.c_str()));
  out.push_back(nullptr);
  return out;
}

// After fork, before exec: only async-signal-safe calls, since other threads of the parent may hold locks.
[[noreturn]] void become(char* const* argv, char* const* envp, int in, int out, pid_t parent, int err = -1) {
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(126);  // the parent went before the death signal was armed
  // A blocked signal stays blocked across exec and an ignored one stays ignored, so without these
  // resets the child could be deaf to the SIGTERM that stop_child sends.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGCHLD}) ::signal(sig, SIG_DFL);
  ::dup2(in, STDIN_FILENO);
  // Without an output descriptor the child keeps the parent's stdout and stderr.
  if (out >= 0) {
    ::dup2(out, STDOUT_FILENO);
    ::dup2(err >= 0 ? err : out, STDERR_FILENO);
  }
  ::execve(argv[0], argv, envp);
  ::_exit(127);
}

// Empty means still running, which can only happen with WNOHANG; with options 0 the call blocks
// until the child ends.
std::optional<ChildExit> reap(pid_t pid, int options) {
  int status = 0;
  for (;;) {
    const pid_t r = ::waitpid(pid, &status, options);
    if (r == pid) break;
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return ChildExit{};  // not our child any more (already reaped): nothing to wait for
    return std::nullopt;            // WNOHANG and still running
  }
  ChildExit e;
  if (WIFEXITED(status)) e.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) e.signal = WTERMSIG(status);
  return e;
}

}  // namespace

// An override "A=1" replaces the inherited A, and a bare "A" removes it: both drop the inherited
// entry, but only texts with '=' are added back.
std::vector<std::string> environment_with(const std::vector<std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    bool replaced = false;
    for (const auto& o : overrides) replaced = replaced || name_of(o) == name_of(entry);
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& o : overrides) {
    if (o.find('=') != std::string::npos) env.push_back(o);
  }
  return env;
}

// A program that cannot be executed is no error here: the pid is returned and the child exits with
// 127. On Linux the death signal follows the thread that forked, so that thread has to live as
// long as the child is needed.
std::expected<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                              const std::filesystem::path& log) {
  if (argv.empty()) return std::unexpected(std::string("nothing to start"));
  const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (in < 0) return std::unexpected(std::string("/dev/null: ") + std::strerror(errno));
  int out = -1;
  if (!log.empty()) {
    out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (out < 0) {
      // Saved first, because close may change errno.
      const int e = errno;
      ::close(in);
      return std::unexpected(log.string() + ": " + std::strerror(e));
    }
  }
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) become(args.data(), envp.data(), in, out, parent);
  const int fork_errno = errno;
  ::close(in);
  if (out >= 0) ::close(out);
  if (pid < 0) return std::unexpected(std::string("fork: ") + std::strerror(fork_errno));
  return pid;
}

std::optional<ChildExit> wait_child(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Checked before the deadline, so even a limit of 0 notices a child that has already ended.
    if (auto e = reap(pid, WNOHANG)) return e;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
}

ChildExit stop_child(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return {};
  // The signals below go out only while the child is known to be uncollected; until then the
  // kernel cannot give its pid to another process.
  if (auto e = reap(pid, WNOHANG)) return *e;
  ::kill(pid, SIGTERM);  // our own child, by its pid
  if (auto e = wait_child(pid, grace)) return *e;
  ::kill(pid, SIGKILL);
  return reap(pid, 0).value_or(ChildExit{});
}

RunResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::chrono::milliseconds limit, RunOptions options) {
  RunResult result;
  if (argv.empty()) return result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  // Opened for writing too, because it also serves as the child's stderr unless keep_stderr sends
  // that into the pipe.
  const int in = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  auto args = c_strings(argv);
  auto envp = c_strings(env);
  const pid_t parent = ::getpid();
  const pid_t pid = in < 0 ? -1 : ::fork();
  if (pid == 0) become(args.data(), envp.data(), in, fds[1], parent, options.keep_stderr ? -1 : in);
  // The parent's write end must be closed as well, or the pipe would never report its end after
  // the child is gone.
  if (in >= 0) ::close(in);
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // The output is read before the child is waited for: one that fills the pipe would block on its
  // write and never exit.
  const auto end = capture::testing::read_pipe(fds[0], deadline, result.output, options.output_limit);
  if (end == capture::testing::PipeEnd::Deadline) {
    result.timed_out = true;
    ::kill(pid, SIGKILL);  // our own child, by its pid
  } else if (end == capture::testing::PipeEnd::Enough) {
    ::kill(pid, SIGTERM);  // enough: our own child, by its pid
    if (!wait_child(pid, 2000ms)) {
      ::kill(pid, SIGKILL);
      reap(pid, 0);
    }
    ::close(fds[0]);
    // Reaching the output limit counts as success, although the child was ended by a signal.
    result.exit_code = 0;
    return result;
  }
  ::close(fds[0]);
  // The pipe can close before the child exits (it may close its output first); the limit still holds.
  const auto remaining =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // The child gets at least a second to exit: if the pipe closes 200 ms before the deadline, the
  // wait is still 1000 ms. A child already killed for its time gets 5 s to be collected.
  auto exit = wait_child(pid, result.timed_out ? 5000ms : std::max(remaining, std::chrono::milliseconds(1000)));
  if (!exit) {
    result.timed_out = true;
    ::kill(pid, SIGKILL);
    exit = reap(pid, 0);
  }
  // After a timeout or a death by signal the exit code keeps its initial value.
  if (!result.timed_out && exit && exit->signal == 0) result.exit_code = exit->exit_code;
  return result;
}

}  // namespace capture::pulse::testing
