#pragma once
// The save panel and the system's link opener, supplied by the backend.
#include <cstdint>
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

// Names one save panel for close_save(); a backend never gives the same id twice.
using SavePanelId = std::uint64_t;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Main thread only. Shows a save panel and answers its id. done runs once on the main thread with the
  // choice (nullopt: cancelled), or is destroyed uncalled; a caller waiting on it must treat that as no
  // choice.
  virtual SavePanelId save(SaveRequest request, std::function<void(std::optional<Location>)> done) = 0;
  // Main thread only. Takes the panel away when it is still open, and its done is then destroyed uncalled; a
  // panel that has answered, or an unknown id, is left alone. A caller that gives up waiting closes its
  // panel, so that no choice is made that nobody reads.
  virtual void close_save(SavePanelId panel) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Main thread only. Hands the address to the system's handler; no scope check here.
  virtual Result<void> open_url(const std::string& url) = 0;
};

}  // namespace shell
