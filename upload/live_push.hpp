#pragma once
// The live push while a recording runs, and giving its streams up.

#include <expected>
#include <stop_token>
#include <string>

#include "upload/http_client.hpp"
#include "upload/live_state.hpp"
#include "upload/records.hpp"
#include "upload/time.hpp"

namespace ulvo::upload {

struct LiveEnv {
  HttpSettings http;
  Sleeper& sleeper;
  Clock& clock;  // the budget's monotonic time
  std::stop_token stop;
};

// Sends, in chunks of at most 1 MiB, what the service does not hold yet of each local piece, beginning new
// chunks for LIVE_PUSH_BUDGET. Holds the live lock for the whole call. Rejects only before the sending starts;
// a failure while sending ends it and is told in `failed`.
std::expected<LiveResult, std::string> push_live(const LiveRequest& request, Live& live, LiveEnv& env);

// Forgets the recording first, whatever follows, then asks the service to drop its chunks. Takes no lock.
std::expected<void, std::string> abandon_live(const LiveRequest& request, Live& live, LiveEnv& env);

}  // namespace ulvo::upload
