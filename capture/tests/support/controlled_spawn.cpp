/*
 * Stands in for thread creation and lets a test look at what was asked of it. Each callable handed
 * out shares one mutex-guarded record with the object that made it, so the mode, the names and the
 * kept bodies are seen from both sides. Bodies run outside that lock, on the thread that asked.
 * The free functions at the end deal with real threads: they name them, and read the names back
 * from /proc until joined threads have left the list.
 */
#include "controlled_spawn.hpp"

#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "capture/core_services.hpp"

namespace capture::testing {

ControlledSpawn::ControlledSpawn(Mode mode) : record_(std::make_shared<Record>()) { record_->mode = mode; }

Spawn ControlledSpawn::spawn() const {
  // The lambda holds its own shared_ptr, so the record lives on while any copy of the Spawn does,
  // even after the ControlledSpawn is gone.
  return [record = record_](std::string_view name, std::function<void()> body) -> std::expected<std::thread, std::string> {
    Mode mode;
    {
      std::lock_guard lock(record->mutex);
      record->names.emplace_back(name);
      // Copied under the lock, so a set_mode meanwhile affects the next call and not the switch
      // below.
      mode = record->mode;
      if (mode == Mode::Keep) record->kept.push_back(std::move(body));
    }
    switch (mode) {
      case Mode::RunNow:
        body();  // outside the record's lock: the body may be slow, and the test may look on meanwhile
        // An empty thread is not joinable: the caller must test joinable() before a join.
        return std::thread();
      case Mode::Keep:
        return std::thread();
      case Mode::Fail:
        break;
    }
    return std::unexpected(std::string(failure_text));
  };
}

void ControlledSpawn::set_mode(Mode mode) {
  std::lock_guard lock(record_->mutex);
  record_->mode = mode;
}

std::size_t ControlledSpawn::calls(std::string_view name) const {
  std::lock_guard lock(record_->mutex);
  return static_cast<std::size_t>(std::count(record_->names.begin(), record_->names.end(), name));
}

std::size_t ControlledSpawn::kept() const {
  std::lock_guard lock(record_->mutex);
  return record_->kept.size();
}

bool ControlledSpawn::run_kept() {
  std::function<void()> body;
  {
    std::lock_guard lock(record_->mutex);
    if (record_->kept.empty()) return false;
    body = std::move(record_->kept.front());
    record_->kept.pop_front();
  }
  // The body is already off the queue and the lock released, so it may itself spawn or call kept()
  // without a deadlock.
  body();
  return true;
}

Spawn kernel_named_spawn() {
  return thread_spawn([](std::string_view name) {
    const std::string kernel_name(name.substr(0, 15));  // the kernel refuses longer names outright
    ::pthread_setname_np(::pthread_self(), kernel_name.c_str());
  });
}

std::vector<std::string> thread_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread can exit between the listing and this read; the read then fails and the name is
    // left out.
    if (std::getline(comm, name)) names.push_back(name);
  }
  return names;
}

long threads_left_named(std::initializer_list<std::string> names) {
  const auto count = [&] {
    const auto present = thread_names();
    long n = 0;
    for (const auto& name : names) n += std::count(present.begin(), present.end(), name);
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

}  // namespace capture::testing
