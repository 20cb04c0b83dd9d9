#pragma once
// The shell's main loop on GLib's default main context.
#include <atomic>
#include <functional>
#include <thread>

#include <glib.h>

#include <shell/loop.hpp>

namespace shell::gtk {

class GtkLoop final : public MainLoop {
 public:
  GtkLoop();
  ~GtkLoop() override;
  bool post(std::function<void()> fn) override;
  bool on_main_thread() const override;
  void exit(int code) override;

  // Runs the loop on the calling thread; on_ready runs once inside it. Answers the exit code.
  int run(std::function<void()> on_ready);
  bool ended() const { return ended_.load(); }

 private:
  GMainLoop* loop_;
  std::thread::id main_thread_;
  std::atomic<bool> ended_{false};
  std::atomic<bool> exit_requested_{false};
  std::atomic<int> code_{0};
};

}  // namespace shell::gtk
