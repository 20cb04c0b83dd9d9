#pragma once
// The save panel and the system's link opener, supplied by the backend.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include <shell/json.hpp>

namespace shell {

struct SaveRequest {
  std::string suggested_name;
};

// Where the user chose to save. local_path is absent for a place that is not a local file.
struct Location {
  std::string uri;
  std::optional<std::filesystem::path> local_path;
};

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread only. done runs once on the main thread with the choice (nullopt: cancelled), or is
  // destroyed uncalled; a caller waiting on it must treat that as no choice.
  virtual void save(SaveRequest request, std::function<void(std::optional<Location>)> done) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Main thread only. Hands the address to the system's handler; no scope check here.
  virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace shell
