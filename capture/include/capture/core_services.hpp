#pragma once
// What the capture core is built from: the sound system, the clocks, the log, the way threads are started,
// the application's data folder and the program's own process id.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "capture/audio_backend.hpp"

namespace capture {

struct CoreServices {
  std::shared_ptr<AudioBackend> backend;
  std::shared_ptr<const Clock> clock;
  std::shared_ptr<LogSink> log;
  Spawn spawn;
  // The application's folder of local data, or the text of why it cannot be found.
  std::function<std::expected<std::filesystem::path, std::string>()> app_data_dir;
  std::uint32_t own_pid = 0;
};

// A Spawn over std::thread that names the thread (the kernel gets at most 15 bytes of it).
Spawn thread_spawn(std::function<void(std::string_view)> name_thread);

}  // namespace capture
