#pragma once
// The figures of a finished recording that feed the recording report.
#include <cstdint>
#include <filesystem>

namespace capture {

struct FinishSummary {
  std::filesystem::path path;
  std::uint64_t bytes = 0;  // the file's size; 0 when it cannot be read
  double file_secs = 0;
  double lost_secs = 0;  // the larger loss of the two tracks
  double longest_gap_secs = 0;
  double mic_secs = 0;
  double sys_secs = 0;
  std::uint64_t mic_chunks = 0;
  std::uint64_t sys_chunks = 0;
  std::uint32_t gaps = 0;
  float mic_mean_db = -120;
  float mic_peak_db = -120;
  float sys_mean_db = -120;
  float sys_peak_db = -120;
};

}  // namespace capture
