// Restart: the new process gets the same program and arguments, only stdin/stdout/stderr, and a fresh
// signal state; the old one exits 0 after the spawn.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(Restart, SpawnsTheSameProgramWithOnlyTheStandardDescriptors) {
  fs::path dir = fs::temp_directory_path() / ("ulvo-restart-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  std::string out = (dir / "report").string();
  const char* argv[] = {ULVO_RESTART_PROBE, out.c_str(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, ULVO_RESTART_PROBE, nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);  // never 2147483647

  // The restarted process is not our child; wait for its report, bounded.
  for (int i = 0; i < 1000 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(out));
  std::ifstream in(out);
  std::stringstream text;
  text << in.rdbuf();
  std::string report = text.str();
  EXPECT_EQ(report.find("pid " + std::to_string(pid) + "\n"), std::string::npos) << report;  // a new process
  std::vector<std::string> fds;
  std::string blocked, ignored;
  std::istringstream lines(report);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("fd ", 0) == 0) fds.push_back(line.substr(3));
    if (line.rfind("SigBlk:", 0) == 0) blocked = line.substr(7);
    if (line.rfind("SigIgn:", 0) == 0) ignored = line.substr(7);
  }
  std::sort(fds.begin(), fds.end());
  EXPECT_EQ(fds, (std::vector<std::string>{"0", "1", "2"})) << report;
  auto mask = [](const std::string& hex) { return std::stoull(hex, nullptr, 16); };
  EXPECT_EQ(mask(blocked), 0u) << report;                          // SIGTERM/SIGINT not blocked
  EXPECT_EQ(mask(ignored) & (1ull << (SIGPIPE - 1)), 0u) << report;  // SIGPIPE back to its default
  fs::remove_all(dir);
}

}  // namespace
