#pragma once
// Counting threads by the name the kernel has, and a Spawn that names its threads there, for the paced
// backend's tests.
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/audio_backend.hpp"
#include "controlled_spawn.hpp"

namespace capture::fake::testing {

using capture::testing::thread_names;

inline long threads_named(const std::string& name) {
  const auto names = thread_names();
  return std::count(names.begin(), names.end(), name);
}

// The count of threads with these names once the ones just joined have left the kernel's list. The kernel
// lets a joiner go when the thread lets go of its memory, a moment before the thread leaves
// /proc/self/task, and on a loaded machine that moment can outlast the next few steps of a test: the count
// is read again for up to 2 s while it stays above 0.
inline long threads_left_named(std::initializer_list<std::string> names) {
  const auto count = [&] {
    long n = 0;
    for (const auto& name : names) n += threads_named(name);
    return n;
  };
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  long n = count();
  while (n > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    n = count();
  }
  return n;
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
