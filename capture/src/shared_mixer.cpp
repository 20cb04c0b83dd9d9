#include "capture/shared_mixer.hpp"

#include <new>
#include <stdexcept>

namespace capture {

SharedMixer::SharedMixer(std::unique_ptr<Mixer> mixer) noexcept : mixer_(std::move(mixer)) {}

void SharedMixer::push(Source source, double t, std::span<const float> mono) noexcept {
  try {
    std::lock_guard lock(mutex_);
    if (broken()) return;
    try {
      push_chunk(*mixer_, source, t, mono);
    } catch (...) {
      mark_broken(std::current_exception());
    }
  } catch (...) {
    // The lock could not be taken: the packet is dropped, as a broken mixer's would be.
  }
}

// Called with the lock held.
void SharedMixer::mark_broken(std::exception_ptr cause) noexcept {
  broken_.store(true, std::memory_order_release);
  const char* what = "an unknown exception";
  std::string detail;
  try {
    std::rethrow_exception(cause);
  } catch (const std::exception& e) {
    try {
      detail = e.what();
    } catch (...) {
    }
  } catch (...) {
  }
  if (!detail.empty()) what = detail.c_str();
  try {
    mixer_->log->line(std::string("the mixer failed while locked (") + what + "); its audio is dropped from now on");
  } catch (...) {
    mixer_->log->line("the mixer failed while locked; its audio is dropped from now on");
  }
}

}  // namespace capture
