#include "app/card.hpp"

#include <algorithm>
#include <cassert>

#include "app/guard.hpp"

namespace ulvo::app {
namespace {

using shell::Json;
using shell::Result;

// The card lock is never taken on the main thread: show_call_card waits for it while holding the lock.
std::unique_lock<std::mutex> lock_slot(const shell::AppHandle& app, CardSlot& slot) {
  assert(!app.loop().on_main_thread());
  return std::unique_lock(slot.lock);
}

Result<Json> show_call_card(shell::AppHandle app, const AppCall& call) {
  auto texts = required_texts<3>(call.args, {"id", "title", "appName"});
  if (!texts) return std::unexpected(texts.error());
  auto& [id, title, app_name] = *texts;

  auto& slot = app.state<CardSlot>();
  auto held = lock_slot(app, slot);
  std::optional<CardSubject> previous = std::exchange(slot.subject, std::nullopt);
  // Taken before the build, so a failed build still uses its number up.
  std::string label = "card-" + std::to_string(slot.counter.fetch_add(1));
  auto at = card_position(app).value_or(std::pair{0.0, 0.0});
  if (!app.build_window(card_window(label, at))) {
    // The page only learns that no card came up; the old card stays as it was.
    slot.subject = std::move(previous);
    return Json(false);
  }
  slot.subject = CardSubject{std::move(id), std::move(title), std::move(app_name), label};
  // The new card is on screen before the old one goes.
  if (previous) close_card_window(app, previous->label);
  return Json(true);
}

// Takes the subject out when it is the card with this id (an exact match) and asks its window to close,
// both under the lock; none for a stale id.
std::optional<CardSubject> end_card(const shell::AppHandle& app, const std::string& id) {
  auto& slot = app.state<CardSlot>();
  auto held = lock_slot(app, slot);
  if (!slot.subject || slot.subject->id != id) return std::nullopt;
  CardSubject ended = std::move(*slot.subject);
  slot.subject.reset();
  close_card_window(app, ended.label);
  return ended;
}

Result<Json> hide_call_card(shell::AppHandle app, const AppCall& call) {
  auto id = call.args.required<std::string>("id");
  if (!id) return std::unexpected(id.error());
  (void)end_card(app, *id);
  return Json(nullptr);
}

Result<Json> card_answer(shell::AppHandle app, const AppCall& call) {
  auto texts = required_texts<2>(call.args, {"action", "id"});
  if (!texts) return std::unexpected(texts.error());
  auto& [action, id] = *texts;
  auto ended = end_card(app, id);
  if (!ended) return Json(nullptr);
  // Outside the lock: both reach the main thread.
  if (action == "open" || action == "record") show_main_window(app);
  Json answer = {{"id", std::move(ended->id)}, {"action", std::move(action)}, {"app", std::move(ended->app)}};
  (void)app.emit_to(main_label, card_event, answer);
  return Json(nullptr);
}

Result<Json> card_subject(shell::AppHandle app, const AppCall& call) {
  auto& slot = app.state<CardSlot>();
  auto held = lock_slot(app, slot);
  if (!slot.subject || slot.subject->label != call.caller.label) return Json(nullptr);
  return Json{{"id", slot.subject->id}, {"title", slot.subject->title}, {"app", slot.subject->app}};
}

// Acts on whichever window calls, main included; no lock, and the resize is not waited for.
Result<Json> card_height(shell::AppHandle app, const AppCall& call) {
  auto height = call.args.required<double>("height");
  if (!height) return std::unexpected(height.error());
  if (auto window = app.window(call.caller.label)) {
    (void)window->request_inner_size(CARD_W, std::clamp(*height, CARD_MIN_H, CARD_MAX_H));
  }
  return Json(nullptr);
}

}  // namespace

std::pair<double, double> card_corner(const shell::Monitor& monitor) {
  const double s = monitor.scale;
  return {monitor.x / s + monitor.w / s - CARD_W, monitor.y / s};
}

std::optional<std::pair<double, double>> card_position(const shell::AppHandle& app) {
  std::optional<shell::Monitor> monitor;
  if (auto pointer = app.cursor_position()) monitor = app.monitor_from_point(pointer->first, pointer->second);
  if (!monitor) monitor = app.primary_monitor();
  if (!monitor) return std::nullopt;
  return card_corner(*monitor);
}

shell::WindowDesc card_window(std::string label, std::pair<double, double> at) {
  shell::WindowDesc desc;
  desc.label = std::move(label);
  desc.url = "card.html";
  desc.title = std::string(card_title);
  desc.w = CARD_W;
  desc.h = CARD_H;
  desc.pos = at;
  desc.decorations = false;
  desc.transparent = true;
  desc.webview_transparent = true;
  desc.always_on_top = true;
  desc.skip_taskbar = true;
  desc.all_workspaces = true;
  // The user's current window keeps the keyboard.
  desc.focused = false;
  desc.webview_focus_on_create = false;
  return desc;
}

void close_card_window(const shell::AppHandle& app, std::string_view label) {
  if (auto window = app.window(label)) (void)window->request_close();
}

Result<void> add_card_commands(AppCommands& commands) {
  const std::pair<std::string_view, AppCommandBody> bodies[] = {
      {"show_call_card", show_call_card}, {"hide_call_card", hide_call_card}, {"card_answer", card_answer},
      {"card_subject", card_subject},     {"card_height", card_height},
  };
  for (const auto& [name, body] : bodies) {
    if (auto added = commands.add(name, body); !added) return added;
  }
  return {};
}

}  // namespace ulvo::app
