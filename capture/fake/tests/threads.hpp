#pragma once
// Counting threads by the name the kernel has, and a Spawn that names its threads there, for the paced
// backend's tests.
#include <pthread.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "capture/audio_backend.hpp"
#include "controlled_spawn.hpp"

namespace capture::fake::testing {

using capture::testing::thread_names;
using capture::testing::threads_left_named;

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
