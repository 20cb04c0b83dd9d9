/*
 * Starts players on the private server, waits until they can be seen or heard, and drives a
 * recording through the rig. SetUp brings up the server before the rig and TearDown goes the other
 * way, so the rig never outlives the server it uses. Tests usually play or feed first, wait on the
 * returned pids or the sinks, then call start and stop; failures surface as exceptions carrying
 * the reason.
 */
#include "capture_fixture.hpp"

#include <algorithm>
#include <stdexcept>

#ifndef ULVO_TONE_FEEDER
#error "ULVO_TONE_FEEDER must name the tone_feeder program"
#endif

namespace capture::pulse::testing {

using namespace std::chrono_literals;

void CaptureTest::SetUp() {
  ServerTest::SetUp();
  // A skip or fatal failure in the base SetUp only returns from that function, so it must be
  // checked here before a rig is built.
  if (IsSkipped() || HasFatalFailure()) return;
  rig = std::make_unique<ServerRig>();
}

void CaptureTest::TearDown() {
  rig.reset();  // its run stops before the server goes
  ServerTest::TearDown();
}

pid_t CaptureTest::play(double hz, std::string_view sink, std::string_view as) {
  auto file = server->tone(hz, sink == "micfeed" ? 1 : 2, 60);
  if (!file) throw std::runtime_error(file.error());
  auto pid = as.empty() ? server->play(*file, sink) : server->play_as(as, *file, sink);
  if (!pid) throw std::runtime_error(pid.error());
  return *pid;
}

pid_t CaptureTest::feed(const std::vector<std::string>& script, std::string_view sink) {
  std::vector<std::string> argv{ULVO_TONE_FEEDER, "--device=" + std::string(sink),
                                "--channels=" + std::string(sink == "micfeed" ? "1" : "2")};
  // The script follows the device and channel options, in its given order.
  argv.insert(argv.end(), script.begin(), script.end());
  auto pid = server->start_player(argv, "tone_feeder");
  if (!pid) throw std::runtime_error(pid.error());
  return *pid;
}

void CaptureTest::wait_for_streams(const std::vector<pid_t>& pids) {
  const bool all = eventually(
      [&] {
        const auto r = server->pactl({"list", "sink-inputs"});
        if (!r.ok()) return false;
        for (pid_t p : pids) {
          // The closing quote matters: without it pid 42 would also match a stream of pid 421.
          if (r.output.find("application.process.id = \"" + std::to_string(p) + "\"") == std::string::npos) return false;
        }
        return true;
      },
      10s, 50ms);
  if (!all) throw std::runtime_error("a player's stream never showed\n" + server->log_tail());
}

void CaptureTest::wait_sounding(const std::vector<std::string>& sinks) {
  for (const std::string& sink : sinks) {
    // Each sink gets its own 10 s, so the total wait grows with the list. One nonzero sample among
    // those recorded is enough, and a failed recording just counts as another try.
    const bool sounding = eventually(
        [&] {
          const auto heard = server->record(sink + ".monitor", 480, 1);
          return heard && std::ranges::any_of(*heard, [](float x) { return x != 0.0f; });
        },
        10s, 0ms);
    if (!sounding) throw std::runtime_error("the monitor of " + sink + " never carried sound\n" + server->log_tail());
  }
}

CaptureStarted CaptureTest::start(const StartRequest& request) {
  auto started = rig->core().start_capture(request);
  if (!started) throw std::runtime_error("the start failed: " + started.error().text());
  return *started;
}

Finished CaptureTest::stop() {
  auto finished = rig->stop();
  if (!finished) throw std::runtime_error(finished.error());
  return std::move(*finished);
}

}  // namespace capture::pulse::testing
