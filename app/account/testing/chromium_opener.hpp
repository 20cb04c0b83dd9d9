#pragma once
// A real browser for the flows: headless Chromium opens the address, follows the service's redirect to the
// receiver like any browser would (extra connections included), prints the page it landed on and exits.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <shell/dialogs.hpp>

namespace ulvo::account::testing {

class ChromiumOpener final : public shell::Opener {
 public:
  // Everything the browser writes (its home, its profile, its output) stays inside `folder`.
  explicit ChromiumOpener(std::filesystem::path folder, std::filesystem::path binary = default_binary());
  // Waits for the browser (at most 30 s), else kills its process group; it is always reaped.
  ~ChromiumOpener() override;
  ChromiumOpener(const ChromiumOpener&) = delete;
  ChromiumOpener& operator=(const ChromiumOpener&) = delete;

  // Starts the browser on the address and returns at once; a failure to start is the failure text. While one
  // browser runs, another address is refused.
  shell::Result<void> open_url(const std::string& url) override;

  // True once no browser runs (it exited and was reaped, or none was started), within the bound.
  bool wait_exit(std::chrono::milliseconds bound);
  // Its exit status once it exited; a signal that ended it is given as minus the signal's number.
  std::optional<int> exit_code() const;
  // What it printed on stdout: the DOM of the page it ended on.
  std::string dom() const;
  // What it printed on stderr, for a failing test's message.
  std::string log() const;

  static std::filesystem::path default_binary() { return "/usr/bin/chromium"; }
  // The default binary exists and may be run.
  static bool available();

 private:
  bool reap_if_exited();  // with mutex_ held

  std::filesystem::path folder_;
  std::filesystem::path binary_;
  mutable std::mutex mutex_;
  pid_t child_ = -1;  // running, or exited and not yet reaped
  std::optional<int> exit_code_;
};

}  // namespace ulvo::account::testing
