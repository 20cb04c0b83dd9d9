/*
 * Runs one headless Chromium at a time for a test and keeps its output in files. open_url spawns
 * the process and returns; no thread watches it, so an exit is noticed only when wait_exit, the
 * destructor or the next open_url polls for it. That poll also kills leftover helpers and records
 * the exit code. child_ and exit_code_ are shared under mutex_, with -1 in child_ meaning there is
 * nothing to reap. Read the output after wait_exit has returned true, since before that it may be
 * incomplete.
 */
#include "account/testing/chromium_opener.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

extern char** environ;

namespace ulvo::account::testing {

namespace {

constexpr auto destructor_bound = std::chrono::seconds(30);
// Also how far wait_exit can overrun: with a bound of 25 ms it looks at about 0, 10, 20 and 30 ms,
// and gives up at 30.
constexpr auto poll_interval = std::chrono::milliseconds(10);

std::filesystem::path stdout_path(const std::filesystem::path& folder) { return folder / "chromium.stdout"; }
std::filesystem::path stderr_path(const std::filesystem::path& folder) { return folder / "chromium.stderr"; }

// A file that does not exist yields an empty string, not an error, so asking for output before any
// browser ran is harmless.
std::string read_whole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The test's environment, with every place Chromium keeps state moved into the folder: a browser run by a
// test must neither read nor change the user's own profile.
std::vector<std::string> child_environment(const std::filesystem::path& home) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view pair(*entry);
    // The old entries are dropped, not just followed by new ones: with a name listed twice, a
    // lookup usually finds the first, which would be the user's own folder.
    if (pair.starts_with("HOME=") || pair.starts_with("XDG_CONFIG_HOME=") || pair.starts_with("XDG_CACHE_HOME=") ||
        pair.starts_with("XDG_DATA_HOME=")) {
      continue;
    }
    out.emplace_back(pair);
  }
  out.push_back("HOME=" + home.string());
  out.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
  out.push_back("XDG_CACHE_HOME=" + (home / ".cache").string());
  out.push_back("XDG_DATA_HOME=" + (home / ".local/share").string());
  return out;
}

// The result points into the strings' own buffers, so the vector passed in must outlive it and
// stay unchanged until the spawn is done. The closing null is how the spawned program finds the
// end of the list.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChromiumOpener::ChromiumOpener(std::filesystem::path folder, std::filesystem::path binary)
    : folder_(std::move(folder)), binary_(std::move(binary)) {}

ChromiumOpener::~ChromiumOpener() {
  // Called before the lock below is taken, because wait_exit locks the same non-recursive mutex
  // itself.
  if (wait_exit(destructor_bound)) return;
  std::lock_guard lock(mutex_);
  // Read again under the lock, as the mutex was free in between. It also guards the kill: with
  // child_ at -1, the negated value would be 1, the id of the init process.
  if (child_ < 0) return;
  ::kill(-child_, SIGKILL);
  while (::waitpid(child_, nullptr, 0) < 0 && errno == EINTR) {
  }
  child_ = -1;
}

// Looks at the default binary only; a different path given to the constructor is not considered.
bool ChromiumOpener::available() { return ::access(default_binary().c_str(), X_OK) == 0; }

shell::Result<void> ChromiumOpener::open_url(const std::string& url) {
  std::lock_guard lock(mutex_);
  // A browser that has already exited is reaped here, so a second address works even if nobody
  // called wait_exit in between.
  if (child_ >= 0 && !reap_if_exited()) return shell::fail("Chromium is still running on the last address");
  const std::filesystem::path home = folder_ / "home";
  const std::filesystem::path profile = folder_ / "profile";
  std::error_code error;
  // Creating home also creates folder_ itself, which must exist before the spawn opens the output
  // files in it.
  std::filesystem::create_directories(home, error);
  // Skipped after a failure, since a second call would overwrite the first error.
  if (!error) std::filesystem::create_directories(profile, error);
  if (error) return shell::fail("cannot make Chromium's folders in " + folder_.string() + ": " + error.message());

  std::vector<std::string> arguments = {binary_.string(),
                                        "--headless",
                                        "--no-sandbox",
                                        "--disable-gpu",
                                        "--disable-quic",
                                        "--no-first-run",
                                        "--disable-background-networking",
                                        "--disable-component-update",
                                        "--disable-sync",
                                        "--user-data-dir=" + profile.string(),
                                        "--dump-dom",
                                        url};
  std::vector<std::string> environment = child_environment(home);
  std::vector<char*> argv = pointers(arguments);
  std::vector<char*> envp = pointers(environment);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // Truncating means each start discards the previous run's output, so dom() and log() speak for
  // the latest browser only.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path(folder_).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path(folder_).c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // Its own process group, so that the browser and every helper it forks can be killed together; and the
  // signal state of a fresh program, not the test's (which ignores SIGPIPE).
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  // Group 0 gives the child a new group whose id equals its own pid, which is what makes
  // kill(-child_) reach the browser and its helpers.
  posix_spawnattr_setpgroup(&attributes, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE has to be put back to its default
  // explicitly.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);

  pid_t pid = -1;
  int failed = ::posix_spawn(&pid, binary_.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number instead of setting errno. child_ is assigned only after
  // this check, so a failed start leaves nothing to reap.
  if (failed != 0) return shell::fail("cannot start " + binary_.string() + ": " + std::strerror(failed));
  child_ = pid;
  exit_code_.reset();
  return {};
}

bool ChromiumOpener::reap_if_exited() {
  if (child_ < 0) return true;
  // Seen without reaping first: while the browser is an unreaped zombie its id cannot be handed out again,
  // so killing its group can only reach helpers it left behind.
  siginfo_t info{};
  // With WNOHANG the call also succeeds when nothing has exited; si_pid still being 0 is what
  // tells that case apart, hence the zeroed info.
  if (::waitid(P_PID, static_cast<id_t>(child_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) {
    return false;
  }
  ::kill(-child_, SIGKILL);
  int status = 0;
  // Does not really block, because the exit was already seen above; this call collects the status
  // and frees the pid.
  while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
  }
  // The two cases cannot be confused: exit codes run from 0 to 255, while a signal is stored
  // negated, so SIGKILL gives -9.
  if (WIFEXITED(status)) {
    exit_code_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    exit_code_ = -WTERMSIG(status);
  }
  child_ = -1;
  return true;
}

// Polls at least once, even with a bound of zero. The lock is held for each look but not during
// the sleep, so other threads can use the object meanwhile.
bool ChromiumOpener::wait_exit(std::chrono::milliseconds bound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reap_if_exited()) return true;
    }
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(poll_interval);
  }
}

// Stays empty until a poll has reaped the browser, even if the process ended earlier.
std::optional<int> ChromiumOpener::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

// Needs no lock, as folder_ does not change after construction.
std::string ChromiumOpener::dom() const { return read_whole(stdout_path(folder_)); }

std::string ChromiumOpener::log() const { return read_whole(stderr_path(folder_)); }

}  // namespace ulvo::account::testing
