// The two channels of a real recording: the microphone on the left, the whole output on the right, each at
// its own level, and both on one time line.
#include <cmath>

#include "capture_fixture.hpp"
#include "server_signal.hpp"

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

class ChannelsTest : public CaptureTest {};

TEST_F(ChannelsTest, TheMicrophoneGoesLeftAndTheOutputRightAtTheirLevels) {
  const pid_t mic = play(440, "micfeed");
  const pid_t out = play(1000, "speakers");
  wait_for_streams({mic, out});
  wait_sounding({"micfeed", "speakers"});

  const auto started = start({});
  std::this_thread::sleep_for(6s);
  const Finished f = stop();

  EXPECT_EQ(started.devices.mic, "TestMic");
  EXPECT_EQ(started.devices.output, "Speakers");
  EXPECT_FALSE(started.devices.mic_fell_back);
  EXPECT_FALSE(started.devices.output_fell_back);
  EXPECT_TRUE(started.microphone);
  EXPECT_TRUE(started.system);

  // The last two seconds hold both sources for certain.
  const double end = seconds_of(f.left) - 0.2, from = end - 2;
  EXPECT_GE(db_over(f.left, from, end, 440, 1000), 30) << "the left channel is not the microphone";
  EXPECT_GE(db_over(f.right, from, end, 1000, 440), 30) << "the right channel is not the output";

  // A -6 dBFS sine: peak -6, RMS -9. The microphone (one channel) is summed, the stereo output averaged:
  // summing the output would read 6 dB louder, averaging a duplicated mono source 6 dB quieter.
  const RecordingReport& r = f.report;
  EXPECT_NEAR(r.mic_mean_db, -9.0, 1.0);
  EXPECT_NEAR(r.mic_peak_db, -6.0, 1.0);
  EXPECT_NEAR(r.sys_mean_db, -9.0, 1.0);
  EXPECT_NEAR(r.sys_peak_db, -6.0, 1.0);
  // The file begins at the first data, which sinks that already play deliver at once.
  EXPECT_GE(r.file_duration_sec, r.wall_clock_sec - 0.3);
  EXPECT_LE(r.file_duration_sec, r.wall_clock_sec + 0.1);
  EXPECT_TRUE(rig->lines_starting("microphone capture ended").empty()) << rig->all_lines();
  EXPECT_TRUE(rig->lines_starting("system capture ended").empty()) << rig->all_lines();
}

// Here the microphone is a remap of the output's monitor, so both channels hear one player at the same
// server time. The capture starts on idle sinks, whose data begins late and at different moments for the
// two streams: only anchoring each stream at its first data keeps the clicks together. PipeWire runs in
// cycles of 1024 frames here, so that a busy machine does not make it drop cycles from one stream only.
class AlignmentTest : public CaptureTest {
 protected:
  ServerLayout layout() const override { return {.mic = MicMaster::Speakers, .pipewire_min_quantum = 1024}; }
};

TEST_F(AlignmentTest, EachClickLandsInBothChannelsWithin20Ms) {
  // Six clicks 0.6 s apart from 3 s on; a stream that an idle sink starts as late as the train may miss the
  // first, so the last five are judged.
  constexpr std::size_t judged = 5;
  const pid_t feeder = feed({"wait:3", "clicks:6:0.6"}, "speakers");
  start({});
  ASSERT_TRUE(server->wait_player(feeder, 30s).has_value()) << "the click train never ended";
  std::this_thread::sleep_for(500ms);  // the last click's way through both streams
  const Finished f = stop();

  auto left = onsets(f.left, 0.2f, 0.3);
  auto right = onsets(f.right, 0.2f, 0.3);
  ASSERT_GE(left.size(), judged) << "left onsets";
  ASSERT_GE(right.size(), judged) << "right onsets";
  ASSERT_LE(left.size(), judged + 1) << "left onsets";
  ASSERT_LE(right.size(), judged + 1) << "right onsets";
  left.erase(left.begin(), left.end() - judged);
  right.erase(right.begin(), right.end() - judged);
  for (std::size_t i = 0; i < judged; ++i) {
    EXPECT_NEAR(left[i], right[i], 0.020) << "click " << i << " at " << left[i] << " s";
  }
}

}  // namespace
}  // namespace capture::pulse::testing
