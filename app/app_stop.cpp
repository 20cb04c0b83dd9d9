/*
 * Requests a stop on the AppStop source, or does nothing without one.
 */
#include "app/app_stop.hpp"

namespace ulvo::app {

void trip_app_stop(shell::AppHandle app) {
  if (auto* stop = app.try_state<AppStop>()) stop->source->request_stop();
}

}  // namespace ulvo::app
