#pragma once
// A server test that records: the private server, the capture core on the sound-server backend, and the
// players it starts. A helper that cannot do its job throws, which fails the test with the reason.
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "server_fixture.hpp"
#include "server_rig.hpp"

namespace capture::pulse::testing {

class CaptureTest : public ServerTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A tone played on a sink: mono to micfeed (so that no server mixes it down), stereo anywhere else;
  // through a copy of pacat named `as` when one is given, else paplay. Its pid.
  pid_t play(double hz, std::string_view sink, std::string_view as = "");
  // tone_feeder with a script (see its file) on a sink; its pid.
  pid_t feed(const std::vector<std::string>& script, std::string_view sink);
  // Waits (bounded) until the server shows a stream of each pid.
  void wait_for_streams(const std::vector<pid_t>& pids);
  // Waits (bounded) until each sink's monitor carries sound. A null sink that nobody played to renders in
  // blocks of up to 2 s, and a new stream's first data waits for the block to end; a test that starts on
  // a sink that already plays, as a call application's output does, waits for that block first.
  void wait_sounding(const std::vector<std::string>& sinks);

  CaptureStarted start(const StartRequest& request);
  Finished stop();

  std::unique_ptr<ServerRig> rig;
};

}  // namespace capture::pulse::testing
