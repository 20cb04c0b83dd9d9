#pragma once
// Events held for a page that has not listened yet. A producer that cannot know whether a page listens calls
// emit_or_hold; the page first attaches its listener, then calls early_take, which answers what was held and
// marks the name taken so later events of that name go out at once.
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include <shell/app.hpp>

namespace ulvo::app {

// Most entries held, counted over all names together.
inline constexpr std::size_t early_hold_limit = 8;

// Managed state. Safe from any thread.
class Early {
 public:
  struct Held {
    std::string event, payload;
  };

  Early() = default;
  Early(Early&& other) noexcept : held_(std::move(other.held_)), ready_(std::move(other.ready_)) {}

  // True when the event should go out now (its name is taken); otherwise it was held, or dropped silently
  // when the store is full.
  bool hold_unless_ready(std::string_view event, std::string payload);
  // Marks the name taken (for good, even across reloads) and removes its held payloads, in arrival order.
  // Other names' entries keep their order.
  std::vector<std::string> take(std::string_view event);
  std::size_t held_count() const;

 private:
  mutable std::mutex lock_;
  std::deque<Held> held_;
  std::unordered_set<std::string> ready_;
};

// Emits event (payload as a JSON string) to every window when a page has taken the name, after the store's
// lock is released; otherwise holds it. A failed emission is ignored. Never fails.
void emit_or_hold(const shell::AppHandle& app, std::string_view event, std::string payload);

// The body of the sync command early_take.
std::vector<std::string> early_take(const shell::AppHandle& app, std::string_view event);

}  // namespace ulvo::app
