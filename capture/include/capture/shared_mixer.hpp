#pragma once
// The one mutex over a recording's Mixer, shared by std::shared_ptr between the recording and its capture
// threads. An exception that escapes a locked section (std::bad_alloc, say) leaves the mixer in an unknown
// state: the mixer is then marked broken, later pushes are dropped and with_lock answers MixerBroken.
// No exception leaves this class.
#include <atomic>
#include <expected>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <type_traits>

#include "capture/log_sink.hpp"
#include "capture/mixer.hpp"

namespace capture {

// Answered by with_lock once the mixer is broken; the stop turns it into "mixer lock was poisoned".
struct MixerBroken {};

class SharedMixer {
 public:
  explicit SharedMixer(std::unique_ptr<Mixer> mixer) noexcept;
  SharedMixer(const SharedMixer&) = delete;
  SharedMixer& operator=(const SharedMixer&) = delete;

  // A capture thread's whole path, once per packet: the caller has mixed the packet down to mono in its
  // own buffer; this takes the lock once and places it. Dropped when the mixer is broken.
  void push(Source source, double t, std::span<const float> mono) noexcept;

  // Runs f(mixer) under the lock: for the status, the watchdog, pause and resume, the tray stop, the finish.
  template <class F>
  auto with_lock(F&& f) noexcept -> std::expected<std::invoke_result_t<F, Mixer&>, MixerBroken>;

  bool broken() const noexcept { return broken_.load(std::memory_order_acquire); }

 private:
  void mark_broken(std::exception_ptr cause) noexcept;

  mutable std::mutex mutex_;
  std::unique_ptr<Mixer> mixer_;
  std::atomic<bool> broken_{false};
};

template <class F>
auto SharedMixer::with_lock(F&& f) noexcept -> std::expected<std::invoke_result_t<F, Mixer&>, MixerBroken> {
  using Result = std::invoke_result_t<F, Mixer&>;
  try {
    std::lock_guard lock(mutex_);
    if (broken()) return std::unexpected(MixerBroken{});
    try {
      if constexpr (std::is_void_v<Result>) {
        std::invoke(std::forward<F>(f), *mixer_);
        return {};
      } else {
        return std::invoke(std::forward<F>(f), *mixer_);
      }
    } catch (...) {
      mark_broken(std::current_exception());
      return std::unexpected(MixerBroken{});
    }
  } catch (...) {  // the lock itself failed
    return std::unexpected(MixerBroken{});
  }
}

}  // namespace capture
