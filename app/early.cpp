/*
 * Keeps event payloads until their event is first taken, then lets later ones be emitted directly.
 * emit_or_hold asks hold_unless_ready which applies, and early_take returns the held payloads in
 * arrival order.
 */
#include "app/early.hpp"

namespace ulvo::app {

bool Early::hold_unless_ready(std::string_view event, std::string payload) {
  std::lock_guard guard(lock_);
  if (ready_.contains(std::string(event))) return true;
  // At the limit the payload is dropped, and false still tells the caller not to emit.
  if (held_.size() >= early_hold_limit) return false;
  held_.push_back({std::string(event), std::move(payload)});
  return false;
}

std::vector<std::string> Early::take(std::string_view event) {
  std::lock_guard guard(lock_);
  // Marking and draining share one lock, so no payload can be held after its event was drained.
  ready_.emplace(event);
  std::vector<std::string> taken;
  std::deque<Held> kept;
  for (auto& entry : held_) {
    if (entry.event == event) {
      taken.push_back(std::move(entry.payload));
    } else {
      kept.push_back(std::move(entry));
    }
  }
  held_ = std::move(kept);
  return taken;
}

std::size_t Early::held_count() const {
  std::lock_guard guard(lock_);
  return held_.size();
}

void emit_or_hold(const shell::AppHandle& app, std::string_view event, std::string payload) {
  auto* early = app.try_state<Early>();
  if (!early) return;
  // Built first, because the next line moves payload away.
  shell::Json json_payload(payload);
  if (early->hold_unless_ready(event, std::move(payload))) (void)app.emit(event, json_payload);
}

std::vector<std::string> early_take(const shell::AppHandle& app, std::string_view event) {
  return app.state<Early>().take(event);
}

}  // namespace ulvo::app
