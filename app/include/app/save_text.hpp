#pragma once
// save_text: ask the user where to save through the shell's save panel, then write the text there.
#include <chrono>
#include <filesystem>
#include <string_view>

#include <shell/app.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// How long the wait for the user's choice may take before it counts as failed.
inline constexpr std::chrono::hours save_panel_wait{1};

// Writes text as the whole content of path, creating the file or truncating it in place (so its inode, mode,
// links and owner stay). Loops on short writes and EINTR and checks close(): a failed write is never a
// success. The error reads "{path}: {system error}".
shell::Result<void> write_whole_file(const std::filesystem::path& path, std::string_view text);

// The body of the async command save_text {name, text}: true when written, false when the user chose nothing
// (or the panel's answer was dropped).
shell::Result<shell::Json> save_text(shell::AppHandle app, const AppCall& call);

// save_text with its own bound on the wait for the user's choice. When the bound ends the wait the panel is
// closed with it, so the user is never left with a panel whose choice is ignored; a choice that comes while
// the close is on its way is still written.
shell::Result<shell::Json> save_text_waiting(shell::AppHandle app, const AppCall& call,
                                             std::chrono::steady_clock::duration panel_wait);

}  // namespace ulvo::app
