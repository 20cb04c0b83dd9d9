#pragma once
// Runs opusdec / opusinfo as a child process with a bounded wait; standard output and error are kept.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace capture::testing {

struct ToolResult {
  int exit_code = -1;  // -1 when it did not exit normally
  bool timed_out = false;
  std::string output;  // standard output and standard error together
};

ToolResult run_tool(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(60));

// opusdec --quiet --float --rate 48000 in out.raw, then the raw interleaved float32 it wrote.
struct OpusdecResult {
  ToolResult run;
  std::vector<float> pcm;  // interleaved stereo
};
OpusdecResult opusdec_to_float(const std::filesystem::path& in, const std::filesystem::path& raw_out);

ToolResult opusinfo(const std::filesystem::path& in);

// The lines of an opusinfo run that are errors or warnings other than the two every file of ours draws
// (the low pre-skip, and the muxing delay of a full 5.1 s page).
std::vector<std::string> unexpected_opusinfo_lines(const std::string& output);

}  // namespace capture::testing
