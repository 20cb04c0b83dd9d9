#pragma once
// The process tree, read from /proc: which sink-inputs belong to the application being recorded.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace capture::pulse {

// The parent pid from the text of /proc/<pid>/stat. The command name in parentheses may hold blanks and
// ")" itself, so the fields are read after the last ")".
std::optional<pid_t> parent_from_stat(std::string_view stat_line);

// The parent of pid, from <proc>/<pid>/stat; nothing when the process has gone or the file is unreadable.
std::optional<pid_t> parent_of(pid_t pid, const std::filesystem::path& proc = "/proc");

// Whether pid is target or one of its descendants, following parents for at most `max_steps` steps.
inline constexpr int max_ancestry_steps = 64;
bool descends_from(pid_t pid, pid_t target, const std::function<std::optional<pid_t>(pid_t)>& parent,
                   int max_steps = max_ancestry_steps);

}  // namespace capture::pulse
