#pragma once
// The 29 application commands the pages invoke without a "plugin:" prefix, with how each is answered: a sync
// command runs on the main thread and answers before the dispatcher returns; an async one runs as a task.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ulvo::app {

enum class CommandKind { sync, async };

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
};

inline constexpr std::size_t shortest_command_name = 7;
inline constexpr std::size_t longest_command_name = 23;

inline constexpr std::array<CommandSpec, 29> command_table{{
    {"sign_in", CommandKind::async},
    {"push_live", CommandKind::async},
    {"save_text", CommandKind::async},
    {"early_take", CommandKind::sync},
    {"offer_state", CommandKind::async},
    {"card_answer", CommandKind::async},
    {"card_height", CommandKind::async},
    {"show_window", CommandKind::sync},
    {"abandon_live", CommandKind::async},
    {"card_subject", CommandKind::async},
    {"request_quit", CommandKind::sync},
    {"set_handover", CommandKind::sync},
    {"discard_local", CommandKind::async},
    {"notice_status", CommandKind::async},
    {"set_autostart", CommandKind::sync},
    {"show_call_card", CommandKind::async},
    {"hide_call_card", CommandKind::async},
    {"request_notices", CommandKind::async},
    {"request_restart", CommandKind::sync},
    {"upload_recording", CommandKind::async},
    {"post_call_notice", CommandKind::async},
    {"autostart_status", CommandKind::sync},
    {"calendar_authorize", CommandKind::async},
    {"post_update_notice", CommandKind::async},
    {"open_notice_settings", CommandKind::async},
    {"withdraw_call_notice", CommandKind::async},
    {"withdraw_update_notice", CommandKind::async},
    {"schedule_meeting_offers", CommandKind::async},
    {"withdraw_meeting_offers", CommandKind::async},
}};

// The table's entry for a name: a name outside 7..23 bytes is refused before any comparison, then the whole
// name is compared byte for byte, case-sensitively.
constexpr const CommandSpec* find_command(std::string_view name) {
  if (name.size() < shortest_command_name || name.size() > longest_command_name) return nullptr;
  for (const auto& spec : command_table) {
    if (spec.name == name) return &spec;
  }
  return nullptr;
}

static_assert([] {
  for (const auto& spec : command_table) {
    if (spec.name.size() < shortest_command_name || spec.name.size() > longest_command_name) return false;
  }
  return true;
}());

}  // namespace ulvo::app
