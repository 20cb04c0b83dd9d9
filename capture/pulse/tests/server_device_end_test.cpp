// Devices that go away or were never there: the output unloaded under a capture, a default input that is
// an output's monitor, and the whole server dying and coming back under a running recording.
#include <algorithm>

#include "capture_fixture.hpp"
#include "server_signal.hpp"

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

bool has_line_with(const std::vector<std::string>& lines, std::string_view text) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

class DeviceEndTest : public CaptureTest {};

// Unloading the recorded output ends its stream. Had the stream been allowed to move, the server would
// have moved it to another source, and the right channel would go on recording the microphone.
TEST_F(DeviceEndTest, AnUnloadedOutputEndsTheSystemThreadAndNeverBringsTheMicrophoneRight) {
  ASSERT_TRUE(rig->core().start_watchdog().has_value());
  const pid_t mic = play(440, "micfeed");
  const pid_t out = play(1000, "speakers");
  wait_for_streams({mic, out});
  auto speakers = server->module_of("speakers");
  ASSERT_TRUE(speakers) << speakers.error();

  const auto started_at = std::chrono::steady_clock::now();
  start({});
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(server->unload_module(*speakers));
  const double unloaded_at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_at).count();
  ASSERT_TRUE(eventually([&] { return !rig->lines_starting("system capture ended: ").empty(); }, 5s))
      << rig->all_lines();
  std::this_thread::sleep_for(4s);  // past the watchdog's 3 s: the microphone's progress keeps it quiet
  const Finished f = stop();

  const auto ended = rig->lines_starting("system capture ended: ");
  ASSERT_EQ(ended.size(), 1u) << rig->all_lines();
  EXPECT_TRUE(ended[0].starts_with("system capture ended: the sound server ended the stream: ")) << ended[0];
  EXPECT_TRUE(rig->lines_starting("microphone capture ended").empty()) << rig->all_lines();
  EXPECT_FALSE(has_line_with(rig->lines(), "rebuil")) << rig->all_lines();
  EXPECT_EQ(f.report.restarts, 0u);

  // From the unload on (a file's time is never ahead of the run's), the right channel is free of the
  // microphone's tone: a moved stream would carry it at the left's level, while what the encoder's stereo
  // coding lets across from the left stays some 30 dB below.
  const double left_440 = tone_db(f.left, seconds_of(f.left) - 2.2, seconds_of(f.left) - 0.2, 440);
  for (double at = unloaded_at; at + 0.1 <= seconds_of(f.right); at += 0.1) {
    ASSERT_LT(tone_db(f.right, at, at + 0.1, 440), left_440 - 20) << "the microphone on the right at " << at << " s";
  }
  // The microphone went on to the end (PipeWire moves the output's player onto micfeed, so 1000 Hz may join it,
  // and the graph's new driver may cost the left a moment, so its level is not judged here).
  const auto mic_tone = tone_extent(f.left, 440, {});
  ASSERT_TRUE(mic_tone) << "the microphone is missing";
  EXPECT_GE(mic_tone->end, seconds_of(f.left) - 0.5) << "the microphone stopped at " << mic_tone->end << " s";
  EXPECT_GT(f.report.mic_sec, f.report.sys_sec + 2);
}

// With an output's monitor as the default input there is no microphone: the monitor is never recorded in
// its place, the left channel stays silent, and the right channel records as usual.
TEST_F(DeviceEndTest, AMonitorAsTheDefaultInputIsRefusedAsTheMicrophone) {
  ASSERT_TRUE(server->set_default_source("speakers.monitor"));
  const pid_t out = play(1000, "speakers");
  wait_for_streams({out});

  const auto started = start({});
  std::this_thread::sleep_for(4s);
  const Finished f = stop();

  const auto ended = rig->lines_starting("microphone capture ended: ");
  ASSERT_EQ(ended.size(), 1u) << rig->all_lines();
  EXPECT_TRUE(ended[0].starts_with("microphone capture ended: could not open the microphone: the default input \""))
      << ended[0];
  EXPECT_TRUE(ended[0].ends_with("\" is the monitor of an output")) << ended[0];
  EXPECT_EQ(started.devices.mic, "");
  EXPECT_EQ(started.devices.output, "Speakers");
  EXPECT_EQ(f.report.mic_sec, 0);
  EXPECT_EQ(f.report.mic_buffers, 0u);
  // The left channel is all zeros as it goes into the encoder (its level is the floor); in the file it holds
  // only what the encoder's stereo coding lets across from the right, well below the tone itself.
  EXPECT_LE(f.report.mic_peak_db, -120);
  const double end = seconds_of(f.right) - 0.2, from = end - 2;
  EXPECT_LE(tone_db(f.left, from, end, 1000), tone_db(f.right, from, end, 1000) - 12) << "the monitor on the left";
  EXPECT_GE(db_over(f.right, from, end, 1000, 440), 30);
}

// The server dies under a system-only recording and comes back four seconds later. The thread ends, the
// watchdog sees the silence and rebuilds until the new server delivers; the file goes on, one gap in it.
TEST_F(DeviceEndTest, AServerThatDiesAndReturnsIsRebuiltOntoAndTheFileGoesOn) {
  ASSERT_TRUE(rig->core().start_watchdog().has_value());
  pid_t out = play(1000, "speakers");
  wait_for_streams({out});

  start({.microphone = false});
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(server->kill());
  std::this_thread::sleep_for(4s);
  auto back = server->restart();
  ASSERT_TRUE(back) << back.error();
  out = play(1000, "speakers");
  wait_for_streams({out});

  // Until the rebuilt capture has delivered a few seconds past the rebuild, polled as the page polls.
  double written_at_rebuild = -1;
  const bool recovered = eventually(
      [&] {
        const CaptureStatus status = rig->core().capture_status();
        if (written_at_rebuild < 0 && !rig->lines_starting("capture rebuilt: ").empty()) {
          written_at_rebuild = status.written_sec;
        }
        return written_at_rebuild >= 0 && status.written_sec >= written_at_rebuild + 2;
      },
      40s, 250ms);
  ASSERT_TRUE(recovered) << "no recovery\n" << rig->all_lines() << server->log_tail();
  const Finished f = stop();

  const auto lines = rig->lines();
  EXPECT_TRUE(has_line_with(lines, "system capture ended: ")) << rig->all_lines();
  EXPECT_TRUE(has_line_with(lines, "capture has delivered nothing for ")) << rig->all_lines();
  EXPECT_TRUE(has_line_with(lines, "capture rebuilt: mic=false, system=true")) << rig->all_lines();
  EXPECT_EQ(f.report.restarts_recovered, 1u);
  EXPECT_EQ(f.report.gaps, 1u);
  EXPECT_GE(f.report.longest_gap_sec, 4.0);
  EXPECT_LE(f.report.longest_gap_sec, 10.0);
  EXPECT_GE(tone_db(f.right, 0.5, 2.5, 1000), -25) << "no tone before the outage";
  EXPECT_GE(tone_db(f.right, seconds_of(f.right) - 1.7, seconds_of(f.right) - 0.2, 1000), -25)
      << "no tone after the return";
}

}  // namespace
}  // namespace capture::pulse::testing
