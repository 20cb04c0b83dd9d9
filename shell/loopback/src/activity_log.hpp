#pragma once
// The ordered log of what the shell asked of the test host ("build main", "show main", "open https://x",
// "save notes.txt", "exit 0", ...) and of the calls the pages made ({label, cmd, outcome}), read by tests
// through the control endpoint.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include <shell/json.hpp>

namespace shell::loopback {

class ActivityLog {
 public:
  // The oldest entries go once this many are held, so a long session cannot grow it without end.
  static constexpr std::size_t cap = 10000;

  // Answers the entry's number, by which set() finds it again while it is held.
  std::uint64_t add(Json entry) {
    std::lock_guard lock(mu_);
    if (entries_.size() >= cap) {
      entries_.erase(entries_.begin(), entries_.begin() + cap / 10);
      first_ += cap / 10;
    }
    entries_.push_back(std::move(entry));
    return first_ + entries_.size() - 1;
  }
  void add(std::string entry) { add(Json(std::move(entry))); }
  void add(const char* entry) { add(Json(entry)); }

  // Sets one member of an object entry; an entry dropped for the cap is left alone.
  void set(std::uint64_t number, const std::string& key, Json value) {
    std::lock_guard lock(mu_);
    if (number < first_ || number - first_ >= entries_.size()) return;
    Json& entry = entries_[number - first_];
    if (entry.is_object()) entry[key] = std::move(value);
  }

  std::vector<Json> entries() const {
    std::lock_guard lock(mu_);
    return {entries_.begin(), entries_.end()};
  }
  // Only the text entries: what the shell asked of the desktop, without the calls.
  std::vector<std::string> texts() const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
      if (e.is_string()) out.push_back(e.get<std::string>());
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::deque<Json> entries_;
  std::uint64_t first_ = 0;  // the number of entries_.front()
};

}  // namespace shell::loopback
