// The backend choice of a program linked with the fakes: the paced fake, on the defaults or on the
// settings the test host was given before its capture core started.
#include <mutex>
#include <optional>

#include "capture/fake/paced_backend.hpp"

namespace capture {
namespace {

std::mutex chosen_mutex;
std::optional<fake::PacedConfig> chosen_config;

}  // namespace

std::shared_ptr<AudioBackend> make_audio_backend(const BackendServices& services) {
  fake::PacedConfig config;
  {
    std::lock_guard lock(chosen_mutex);
    if (chosen_config) config = *chosen_config;
  }
  return std::make_shared<fake::PacedFakeBackend>(services, std::move(config));
}

namespace fake {

std::expected<void, std::string> use_paced_config_file(const std::filesystem::path& path) {
  auto config = read_paced_config(path);
  if (!config) return std::unexpected(config.error());
  std::lock_guard lock(chosen_mutex);
  chosen_config = std::move(*config);
  return {};
}

}  // namespace fake
}  // namespace capture
