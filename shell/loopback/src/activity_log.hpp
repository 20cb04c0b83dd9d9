#pragma once
// The ordered log of what the shell asked of the test host ("build main", "show main", "open https://x",
// "save notes.txt", "exit 0", ...), read by tests through the control endpoint.
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace shell::loopback {

class ActivityLog {
 public:
  // The oldest entries go once this many are held, so a long session cannot grow it without end.
  static constexpr std::size_t cap = 10000;

  void add(std::string entry) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= cap) entries_.erase(entries_.begin(), entries_.begin() + cap / 10);
    entries_.push_back(std::move(entry));
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mu_);
    return entries_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> entries_;
};

}  // namespace shell::loopback
