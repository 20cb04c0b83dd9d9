#pragma once
// Notices, meeting offers and the offer state. The pages can ask for system notices (about a call, about an
// update), for meeting offers the system delivers as timed notices, and for the permission to show them.
// This build has no system notices: its notice layer shows, arms and withdraws nothing and says
// "unsupported", which is what the pages expect of such a system. offer_state tells the page's call offers
// whether the main window is in front and whether a recording runs.
#include <expected>
#include <string>
#include <vector>

#include <shell/app.hpp>

#include "app/app_commands.hpp"

namespace ulvo::app {

// One meeting offer the page asks to arm: after is seconds from now (fractional or negative as the page
// computed it); a missing subtitle is the empty text.
struct Scheduled {
  std::string event_id, title, subtitle, body;
  double after = 0;
};

// The offers list of schedule_meeting_offers. One bad offer refuses the whole list; a missing key is named
// in the order eventId, title, body, after; keys beyond the five are ignored.
std::expected<std::vector<Scheduled>, std::string> read_offers(const shell::Json& offers);

// {"front","recording"}: front only when "main" is visible, not minimized and focused. Not on the main thread.
shell::Json offer_state(const shell::AppHandle& app);

// Registers the nine notice commands and offer_state.
shell::Result<void> add_notify_commands(AppCommands& commands);

}  // namespace ulvo::app
