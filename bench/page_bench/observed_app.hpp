#pragma once
// The application started as ulvo::app::run starts it (the same builder, plug-ins, Context thread, GTK
// backend and setup hook), with what a benchmark needs beside it: one more page script, one more setup hook
// that hands over the handle, and the times at which the page's first call arrived and the first
// capture_status answer went back. Nothing here is in the product binary.
#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <shell/app.hpp>
#include <shell/assets.hpp>

namespace page_bench {

// Milliseconds since the Unix epoch, the clock a page reads as performance.timeOrigin + performance.now().
double wall_ms();

struct StartTimes {
  std::atomic<double> first_invoke{0};
  std::atomic<double> first_capture_status_answer{0};
};

// Milliseconds on the steady clock, for spans measured by this process alone.
double steady_ms();

// Every early_take call as it reaches the shell: when (steady_ms) and for which event name. A page that calls
// it in a loop, each call after the last one's answer, arrives once per round trip.
class CallArrivals {
 public:
  struct Arrival {
    double at;
    std::string event;
  };
  void add(Arrival a) {
    std::lock_guard lock(mutex_);
    list_.push_back(std::move(a));
  }
  std::vector<Arrival> list() const {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Arrival> list_;
};

struct ObservedStart {
  std::optional<std::span<const shell::EmbeddedAsset>> pages;  // in place of the embedded pages
  std::string page_script;                                      // injected after the application's own
  std::function<void(shell::AppHandle)> on_ready;               // after the application's setup, main thread
  StartTimes* times = nullptr;
  CallArrivals* arrivals = nullptr;
};

// Runs the program to its end and answers the code for shell::finish_process().
int run_observed(const ObservedStart& start);

}  // namespace page_bench
