/*
 * Keeps a path from being claimed twice at once; each method holds the lock throughout.
 */
#include "capture/open_files.hpp"

namespace capture {

std::optional<std::uint64_t> OpenFiles::claim(const std::filesystem::path& path) {
  std::lock_guard guard(lock_);
  if (claims_.contains(path)) return std::nullopt;
  const std::uint64_t claim = next_++;
  claims_.emplace(path, claim);
  return claim;
}

void OpenFiles::release(const std::filesystem::path& path, std::uint64_t claim) {
  std::lock_guard guard(lock_);
  const auto it = claims_.find(path);
  // The number must match, so a late release cannot end a newer claim on the same path.
  if (it != claims_.end() && it->second == claim) claims_.erase(it);
}

bool OpenFiles::held(const std::filesystem::path& path) const {
  std::lock_guard guard(lock_);
  return claims_.contains(path);
}

}  // namespace capture
