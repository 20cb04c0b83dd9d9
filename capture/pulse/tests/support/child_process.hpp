#pragma once
// Child processes of a test, each known by its pid: started with an explicit environment, run to their end
// under a time limit, or stopped (SIGTERM, then SIGKILL) and reaped. Only the pid given is ever waited for,
// so other children of the process are left alone.
//
// A child started here dies with the thread that started it (PR_SET_PDEATHSIG): a test killed by its
// time-out leaves no daemon behind. Start children from a thread that outlives them, such as the test's own.
#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace capture::pulse::testing {

struct ChildExit {
  int exit_code = -1;  // -1 when a signal ended it
  int signal = 0;
};

// This process's environment with `overrides` ("NAME=value" replaces NAME; "NAME" alone removes it).
std::vector<std::string> environment_with(const std::vector<std::string>& overrides);

// Starts argv[0] (a full path) with that environment; standard input is /dev/null, and standard output and
// error are appended to `log` (nothing when log is empty).
std::expected<pid_t, std::string> spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                              const std::filesystem::path& log);

// Reaps pid when it has ended within `limit`; nothing when it still runs.
std::optional<ChildExit> wait_child(pid_t pid, std::chrono::milliseconds limit);

// SIGTERM, up to `grace` for it to end, then SIGKILL; reaped in every case.
ChildExit stop_child(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(2));

struct RunResult {
  int exit_code = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string output;  // standard output and error together
};

struct RunOptions {
  bool keep_stderr = true;  // false: standard error goes to /dev/null, standard output alone is kept
  // Once this many bytes of output have come, the child is stopped (SIGTERM) and the run counts as done.
  std::size_t output_limit = 0;  // 0: no limit
};

// Runs argv to its end, killed at `limit`.
RunResult run_child(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    std::chrono::milliseconds limit, RunOptions options = {});

}  // namespace capture::pulse::testing
