#pragma once
// Threads as the kernel names them, and a Spawn that names its threads there, for the paced backend's tests.
#include <pthread.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio_backend.hpp"

namespace capture::fake::testing {

// The names in /proc/self/task/*/comm.
inline std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

inline long threads_named(const std::string& name) {
  const auto names = thread_names();
  return std::count(names.begin(), names.end(), name);
}

// Names each thread before spawn returns, so the name is there as soon as the start is. Keeps the names
// asked for, in order; a name in `refuse` fails with that text instead, as a system short of threads would.
struct NamingSpawn {
  std::mutex mutex;
  std::vector<std::string> asked;
  std::string refuse;
  std::string refusal = "Resource temporarily unavailable";

  Spawn spawn() {
    return [this](std::string_view name, std::function<void()> body) -> std::expected<std::thread, std::string> {
      {
        std::lock_guard lock(mutex);
        asked.emplace_back(name);
        if (name == refuse) return std::unexpected(refusal);
      }
      std::thread thread(std::move(body));
      const std::string kernel_name(name.substr(0, 15));
      pthread_setname_np(thread.native_handle(), kernel_name.c_str());
      return thread;
    };
  }
  std::vector<std::string> names_asked() {
    std::lock_guard lock(mutex);
    return asked;
  }
};

}  // namespace capture::fake::testing
