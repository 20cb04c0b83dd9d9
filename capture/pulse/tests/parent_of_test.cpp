// The process tree as /proc tells it: the parent from a stat line whose command name holds ")" and
// blanks, the walk up the tree with its limit, and a process that has gone.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "capture/pulse/parent_of.hpp"
#include "capture/pulse/process_id_property.hpp"
#include "temp_dir.hpp"

namespace capture::pulse {
namespace {

struct StatCase {
  std::string line;
  std::optional<pid_t> parent;
};

TEST(PulseParentOf, ReadsTheParentAfterTheLastParenthesis) {
  const StatCase cases[] = {
      {"4242 (a) b) S 17 4242 4242 0 -1 4194560 ...\n", 17},
      {"9 (sh) R 1 9 9 0", 1},
      {"12 (with (nested) and blanks ) S 300 12", 300},
      {"7 ()) Z 0 7 7", 0},
      {"12 (x) S", std::nullopt},          // cut short
      {"12 (x) S -5 1", std::nullopt},     // not a pid
      {"12 x S 4 1", std::nullopt},        // no name at all
      {"12 (x) S 4x 1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parent_from_stat(c.line), c.parent) << c.line;
}

TEST(PulseParentOf, ReadsAProcFolderAndAnswersNothingForAGoneProcess) {
  capture::testing::TempDir proc;
  std::filesystem::create_directories(proc.path() / "4242");
  std::ofstream(proc.path() / "4242" / "stat") << "4242 (a) b) S 17 4242 4242 0 -1\n";
  EXPECT_EQ(parent_of(4242, proc.path()), 17);
  EXPECT_EQ(parent_of(4243, proc.path()), std::nullopt);

  // The real /proc: our own parent, and a child that has been reaped.
  EXPECT_EQ(parent_of(::getpid()), ::getppid());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_EQ(parent_of(child), std::nullopt);
}

TEST(PulseParentOf, DescendantsAreFollowedUpForAtMost64Steps) {
  // A chain 1000 <- 1001 <- ... <- 1100: each pid's parent is the one before it.
  auto chain = [](pid_t p) -> std::optional<pid_t> {
    if (p > 1000 && p <= 1100) return p - 1;
    if (p == 1000) return 1;
    return std::nullopt;
  };
  struct Case {
    pid_t pid, target;
    bool descends;
  };
  const Case cases[] = {
      {1000, 1000, true},   // the process itself
      {1001, 1000, true},
      {1064, 1000, true},   // 64 steps up
      {1065, 1000, false},  // 65 steps: cut
      {1100, 1040, true},
      {1040, 1100, false},  // an ancestor is no descendant
      {2000, 1000, false},  // gone: no parent
      {1001, 0, false},
  };
  for (const Case& c : cases) EXPECT_EQ(descends_from(c.pid, c.target, chain), c.descends) << c.pid << " of " << c.target;

  auto loop = [](pid_t p) -> std::optional<pid_t> { return p == 5 ? 6 : 5; };  // a broken tree
  EXPECT_FALSE(descends_from(5, 7, loop));
}

TEST(PulseProcessIdProperty, TakesOnlyPlainDecimalU32) {
  const std::pair<std::string, std::optional<std::uint32_t>> cases[] = {
      {"4242", 4242u}, {"0", 0u}, {"007", 7u}, {"4294967295", 4294967295u}, {"4294967296", std::nullopt},
      {"+42", std::nullopt}, {"-1", std::nullopt}, {" 42", std::nullopt}, {"42 ", std::nullopt},
      {"", std::nullopt}, {"0x10", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(strict_u32(text), value) << "\"" << text << "\"";
}

}  // namespace
}  // namespace capture::pulse
