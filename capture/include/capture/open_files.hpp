#pragma once
// The recording files some mixer still writes: a mixer can outlive its recording (the stop finishes it
// outside the state lock, and a watchdog rebuild may still hold a share), so a new start on the same path
// must wait until that mixer is finished or released. A leaf lock: nothing is taken inside it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>

namespace capture {

class OpenFiles {
 public:
  // A claim on path, or nothing when another writer holds it.
  std::optional<std::uint64_t> claim(const std::filesystem::path& path);
  // Gives the claim back; a stale claim (the path was claimed again since) is ignored.
  void release(const std::filesystem::path& path, std::uint64_t claim);
  bool held(const std::filesystem::path& path) const;

 private:
  mutable std::mutex lock_;
  std::map<std::filesystem::path, std::uint64_t> claims_;
  std::uint64_t next_ = 1;
};

}  // namespace capture
