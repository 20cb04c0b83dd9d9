/*
 * Builds a Spawn that starts a named thread and hands it back, or the reason as text when it could
 * not start. The naming callback runs on the new thread, ahead of the body.
 */
#include "capture/core_services.hpp"

#include <exception>
#include <string>
#include <system_error>

namespace capture {

Spawn thread_spawn(std::function<void(std::string_view)> name_thread) {
  return [name_thread = std::move(name_thread)](std::string_view name,
                                                std::function<void()> body) -> std::expected<std::thread, std::string> {
    try {
      // The name is copied into the thread, since the view may point at text that is gone before
      // it is logged.
      return std::thread([name_thread, name = std::string(name), body = std::move(body)] {
        if (name_thread) name_thread(name);
        // Nothing may leave a thread's body: an escaping exception would end the process.
        try {
          body();
        } catch (const std::exception& e) {
          stderr_log_sink().line(name + " ended on an error: " + e.what());
        } catch (...) {
          stderr_log_sink().line(name + " ended on an error");
        }
      });
    } catch (const std::system_error& e) {
      return std::unexpected(e.code().message());
    } catch (const std::exception& e) {
      return std::unexpected(std::string(e.what()));
    }
  };
}

}  // namespace capture
