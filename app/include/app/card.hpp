#pragma once
// The call card: a small borderless window at the top-right of the screen that offers to record a call.
// The main page asks for it (show_call_card) and takes it away (hide_call_card); the card's own page reads
// what to show (card_subject), fits the window to its content (card_height) and reports the user's choice
// (card_answer), which reaches the main window as "ulvo://card". At most one card is open at a time.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <shell/app.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// What the open card shows and which window it lives in. Only id, title and app ever reach a page.
struct CardSubject {
  std::string id, title, app, label;
};

// Managed state, one per application (the product has one, so it is process-wide). The lock orders the
// card commands; nothing that runs on the main thread may take it, since show_call_card holds it while it
// waits for the main thread to build the window.
struct CardSlot {
  CardSlot() = default;
  CardSlot(CardSlot&&) noexcept {}  // before it is shared: a fresh slot
  std::mutex lock;
  std::optional<CardSubject> subject;
  std::atomic<std::uint64_t> counter{0};  // names card windows; never reset, never reused
};

// Logical px. The card is always this wide; card_height keeps its height within these bounds.
inline constexpr double CARD_W = 404, CARD_H = 160, CARD_MIN_H = 48, CARD_MAX_H = 640;
inline constexpr std::string_view card_event = "ulvo://card";
// The window's name for the system; the card has no title bar.
inline constexpr std::string_view card_title = "\u0443\u043b\u0432\u043e";

// The card's top-left corner on a monitor: its right edge on the work area's right edge, its top on the work
// area's top, in logical px (the work area is physical).
std::pair<double, double> card_corner(const shell::Monitor& monitor);
// On the monitor under the pointer, else the primary; none when there is no monitor at all.
std::optional<std::pair<double, double>> card_position(const shell::AppHandle& app);
shell::WindowDesc card_window(std::string label, std::pair<double, double> at);
// Asks the window to close as a user would (posted, not awaited); nothing when there is none. Failures are
// ignored.
void close_card_window(const shell::AppHandle& app, std::string_view label);

// Registers show_call_card, hide_call_card, card_subject, card_answer and card_height.
shell::Result<void> add_card_commands(AppCommands& commands);

}  // namespace ulvo::app
