#pragma once
// The application-wide stop: quitting trips it before the task pool is joined, so that the commands' waits
// and transfers (uploads, live push, sign-in) end at once instead of holding the exit up.
#include <memory>
#include <stop_token>

#include <shell/app.hpp>

namespace ulvo::app {

// Managed state; copies share one source.
struct AppStop {
  std::shared_ptr<std::stop_source> source = std::make_shared<std::stop_source>();
  std::stop_token token() const { return source->get_token(); }
};

// The on_exit step that trips it; nothing when the state is not managed.
void trip_app_stop(shell::AppHandle app);

}  // namespace ulvo::app
