/*
 * Finds a process's parent in its stat text and climbs from parent to parent to tell whether one
 * process comes from another. The climb takes its lookup as a function, so it does not depend on
 * /proc itself.
 */
#include "capture/pulse/parent_of.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace capture::pulse {

std::optional<pid_t> parent_from_stat(std::string_view line) {
  const std::size_t close = line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // "12 (a) b) S 34 5" leaves " S 34 5": the state letter is stepped over and 34 is the parent.
  std::string_view rest = line.substr(close + 1);  // " S 1234 ..."
  auto skip_blanks = [&rest] {
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  };
  skip_blanks();
  if (rest.empty()) return std::nullopt;
  const std::size_t state_end = rest.find(' ');
  if (state_end == std::string_view::npos) return std::nullopt;
  rest.remove_prefix(state_end);
  skip_blanks();
  pid_t parent = 0;
  const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), parent);
  if (error != std::errc{} || end == rest.data() || parent < 0) return std::nullopt;
  // The number must end at a blank, a line break or the end of the text, so "34x" is refused.
  if (end != rest.data() + rest.size() && *end != ' ' && *end != '\n') return std::nullopt;
  return parent;
}

std::optional<pid_t> parent_of(pid_t pid, const std::filesystem::path& proc) {
  if (pid <= 0) return std::nullopt;
  std::ifstream in(proc / std::to_string(pid) / "stat", std::ios::binary);
  if (!in) return std::nullopt;
  // Read whole rather than by line, since a command name may contain a line break.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return parent_from_stat(text);
}

bool descends_from(pid_t pid, pid_t target, const std::function<std::optional<pid_t>(pid_t)>& parent,
                   int max_steps) {
  if (pid <= 0 || target <= 0) return false;
  // With max_steps 1, pid and its parent are compared after one lookup; the bound also ends a
  // circle of parents.
  for (int step = 0; step <= max_steps; ++step) {
    if (pid == target) return true;
    if (step == max_steps) break;
    const auto up = parent(pid);
    if (!up || *up <= 0 || *up == pid) return false;
    pid = *up;
  }
  return false;
}

}  // namespace capture::pulse
