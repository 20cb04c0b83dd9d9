#pragma once
// The recording files some mixer still writes: a mixer can outlive its recording (the stop finishes it
// outside the state lock, and a watchdog rebuild may still hold a share), so a new start on the same path
// must wait until that mixer is finished or released. A leaf lock: nothing is taken inside it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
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

// One writer's claim on its path, given back once (when the file is finished, or when its mixer goes).
class FileClaim {
 public:
  FileClaim(std::shared_ptr<OpenFiles> files, std::filesystem::path path, std::uint64_t claim)
      : files_(std::move(files)), path_(std::move(path)), claim_(claim) {}
  ~FileClaim() { release(); }
  FileClaim(const FileClaim&) = delete;
  FileClaim& operator=(const FileClaim&) = delete;
  void release() { files_->release(path_, claim_); }

 private:
  std::shared_ptr<OpenFiles> files_;
  std::filesystem::path path_;
  std::uint64_t claim_;
};

}  // namespace capture
