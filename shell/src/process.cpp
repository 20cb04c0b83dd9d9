// The process around the shell: what was started, how signals end the loop, and how the process ends or
// restarts after the clean-up.
#include "core.hpp"

#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

#include <shell/thread_name.hpp>

extern char** environ;

namespace shell {
namespace detail {

namespace {

StartupRecord read_startup() {
  StartupRecord r;
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) r.exe = fail("the running executable could not be found: " + ec.message());
  else r.exe = exe;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < all.size()) {
    auto end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    r.argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return r;
}

std::mutex signal_mu;
std::weak_ptr<Core> signal_core;

}  // namespace

StartupRecord& startup_record() {
  static StartupRecord record = read_startup();
  return record;
}

void set_signal_target(const std::shared_ptr<Core>& core) {
  std::lock_guard lock(signal_mu);
  signal_core = core;
}

}  // namespace detail

void record_startup(int argc, char** argv) {
  auto& r = detail::startup_record();
  r.argv.assign(argv, argv + argc);
}

void install_signal_handling() {
  static std::once_flag once;
  std::call_once(once, [] {
    ::signal(SIGPIPE, SIG_IGN);
    // SIGTERM and SIGINT are taken by one thread with sigwait, so they reach the loop as an ordinary exit
    // request. Threads started from here on inherit the blocked mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    try {
      std::thread([set] {
        set_thread_name("ulvo-signals");
        while (true) {
          int sig = 0;
          if (sigwait(&set, &sig) != 0) continue;
          std::shared_ptr<detail::Core> core;
          {
            std::lock_guard lock(detail::signal_mu);
            core = detail::signal_core.lock();
          }
          if (core) {
            // The system or a terminal asked: no guard, the normal clean-up, exit code 0.
            core->request_end(0, false);
          } else {
            ::signal(sig, SIG_DFL);
            sigset_t one;
            sigemptyset(&one);
            sigaddset(&one, sig);
            pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
            ::raise(sig);
          }
        }
      }).detach();
    } catch (const std::system_error& e) {
      pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      std::fprintf(stderr, "ulvo: no signal thread: %s\n", e.what());
    }
  });
}

namespace {

[[noreturn]] void restart_failed(const std::string& why) {
  std::fprintf(stderr, "ulvo: restart failed: %s\n", why.c_str());
  std::fflush(stderr);
  _exit(1);
}

}  // namespace

void finish_process(int code) {
  std::fflush(nullptr);
  if (code != restart_code) _exit(code);

  const auto& record = detail::startup_record();
  if (!record.exe) restart_failed(record.exe.error().text);
  std::string exe = record.exe->string();
  std::vector<std::string> args = record.argv;
  if (args.empty()) args.push_back(exe);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) restart_failed(std::strerror(rc));
  if (int rc = posix_spawnattr_init(&attr); rc != 0) restart_failed(std::strerror(rc));
  // Only stdin, stdout and stderr pass to the new process.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3); rc != 0) restart_failed(std::strerror(rc));
  // The new process starts with the signal state of a fresh one, not with our blocked SIGTERM/SIGINT.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGTERM);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
  if (rc != 0) restart_failed(exe + ": " + std::strerror(rc));
  _exit(0);
}

}  // namespace shell
