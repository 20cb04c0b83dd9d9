/*
 * Runs a program as a child process under a time limit, and builds the opusdec and opusinfo
 * helpers on that. A run goes from pipe to fork and exec, then reads until the pipe closes or time
 * is up, and last reaps the child. Failures come back in the result, not as exceptions.
 */
#include "tool_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "opus_decode.hpp"
#include "pipe_reader.hpp"

#ifndef ULVO_OPUSDEC
#error "ULVO_OPUSDEC must name the opusdec program"
#endif
#ifndef ULVO_OPUSINFO
#error "ULVO_OPUSINFO must name the opusinfo program"
#endif

namespace capture::testing {

ToolResult run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  ToolResult result;
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the new program. The copies dup2 makes do not carry
  // the flag, so its output and error streams stay open.
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (pid == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::dup2(fds[1], STDERR_FILENO);
    std::vector<char*> args;
    // execv does not search PATH, so the first argument must be a path to the program.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // The parent's write end has to be closed by now, or the pipe would stay open after the child's
  // exit and the read would last until the deadline.
  if (read_pipe(fds[0], std::chrono::steady_clock::now() + limit, result.output) == PipeEnd::Deadline) {
    result.timed_out = true;
    ::kill(pid, SIGKILL);  // our own child, by its pid
  }
  ::close(fds[0]);
  int status = 0;
  // The child is reaped after a kill too, so no zombie is left; a signal to the test only repeats
  // the wait.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal keeps -1, while 127 is also what the child answers when execv fails.
  if (!result.timed_out && WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  return result;
}

OpusdecResult opusdec_to_float(const std::filesystem::path& in, const std::filesystem::path& raw_out) {
  OpusdecResult r;
  r.run = run_tool({ULVO_OPUSDEC, "--quiet", "--float", "--rate", "48000", in.string(), raw_out.string()});
  const auto bytes = read_bytes(raw_out);
  // Whole floats only: up to three trailing bytes are dropped. A file that cannot be read gives an
  // empty pcm.
  r.pcm.resize(bytes.size() / sizeof(float));
  std::memcpy(r.pcm.data(), bytes.data(), r.pcm.size() * sizeof(float));
  return r;
}

ToolResult opusinfo(const std::filesystem::path& in) { return run_tool({ULVO_OPUSINFO, in.string()}); }

std::vector<std::string> unexpected_opusinfo_lines(const std::string& output) {
  std::vector<std::string> bad;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    const bool error = line.find("ERROR") != std::string::npos;
    const bool warning = line.find("WARNING") != std::string::npos || line.find("Warning") != std::string::npos;
    if (!error && !warning) continue;
    // The two known phrases excuse a warning only; a line with ERROR is kept whatever else it
    // says.
    if (!error && (line.find("Implausibly low preskip") != std::string::npos ||
                   line.find("high muxing delay") != std::string::npos)) {
      continue;
    }
    bad.push_back(line);
  }
  return bad;
}

}  // namespace capture::testing
