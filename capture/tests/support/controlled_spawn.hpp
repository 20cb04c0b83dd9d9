#pragma once
// Ways for a test to start the core's threads. ControlledSpawn starts none: it runs the body at once on the
// caller's thread, keeps it for the test to run later, or fails as a system out of threads would, so a
// test decides when a background job happens and nothing outlives the test. kernel_named_spawn starts real
// threads named the way the program names them.
#include <cstddef>
#include <deque>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "capture/audio_backend.hpp"

namespace capture::testing {

class ControlledSpawn {
 public:
  enum class Mode {
    RunNow,  // the body runs inside the call; never for a body that loops until told to stop
    Keep,    // the body waits in a queue for run_kept()
    Fail,    // the call answers failure_text
  };
  static constexpr std::string_view failure_text = "Resource temporarily unavailable";

  explicit ControlledSpawn(Mode mode = Mode::RunNow);

  // The Spawn to give the core. It shares this object's record, so it may be copied freely.
  Spawn spawn() const;

  void set_mode(Mode mode);
  // Calls so far with this thread name, failed ones included.
  std::size_t calls(std::string_view name) const;
  std::size_t kept() const;
  // Runs the oldest kept body on the caller's thread; false when none is kept.
  bool run_kept();

 private:
  struct Record {
    mutable std::mutex mutex;
    Mode mode = Mode::RunNow;
    std::vector<std::string> names;
    std::deque<std::function<void()>> kept;
  };
  std::shared_ptr<Record> record_;
};

// capture::thread_spawn with the kernel name set through pthread_setname_np, cut to its 15 bytes.
Spawn kernel_named_spawn();

// The kernel names of this process's threads, from /proc/self/task/*/comm.
std::vector<std::string> thread_names();

// The count of threads with these kernel names once the ones just joined have left the kernel's list. The
// kernel lets a joiner go when the thread lets go of its memory, a moment before the thread leaves
// /proc/self/task, and on a loaded machine that moment can outlast the next few steps of a test: the count
// is read again for up to 2 s while it stays above 0.
long threads_left_named(std::initializer_list<std::string> names);

}  // namespace capture::testing
