// One application's sound on the right channel: only the streams of that process and its descendants,
// on one time line that runs on while the application changes streams.
#include <array>
#include <future>

#include "capture_fixture.hpp"
#include "server_signal.hpp"

namespace capture::pulse::testing {
namespace {

using namespace std::chrono_literals;

class ProcessTest : public CaptureTest {};

TEST_F(ProcessTest, OnlyTheChosenApplicationReachesTheRightChannel) {
  const pid_t mic = play(440, "micfeed");
  const pid_t zoom = play(2500, "speakers", "zoom");
  const pid_t other = play(1000, "speakers");
  wait_for_streams({mic, zoom, other});
  wait_sounding({"micfeed", "speakers"});

  const auto started = start({.source_id = std::to_string(zoom)});
  std::this_thread::sleep_for(5s);
  const Finished f = stop();

  EXPECT_EQ(started.devices.output, "Speakers");
  EXPECT_EQ(f.report.source, std::to_string(zoom));
  const double end = seconds_of(f.right) - 0.2, from = end - 2;
  EXPECT_GE(db_over(f.right, from, end, 2500, 1000), 20) << "another application's sound is on the right";
  EXPECT_GE(db_over(f.right, from, end, 2500, 440), 30) << "the microphone is on the right";
  EXPECT_GE(db_over(f.left, from, end, 440, 2500), 30) << "the left channel is not the microphone";
  EXPECT_TRUE(rig->lines_starting("system capture ended").empty()) << rig->all_lines();
}

// The application plays 2500 Hz for 2 s, closes its stream, and a second later its child plays 3000 Hz on a
// stream of its own. The right channel holds the first tone, digital silence, then the second, as far after
// the first as the sink played it: the pause is kept as it happened, neither dropped nor stretched. The
// sink's own time line comes from a recording of its monitor, one unbroken stream, made at the same time.
TEST_F(ProcessTest, TheTimeLineRunsOnAcrossTheApplicationsStreamsAndChildren) {
  const pid_t mic = play(440, "micfeed");
  const pid_t app = feed({"tone:2500:2", "close", "wait:1", "child", "tone:3000:2"}, "speakers");
  wait_for_streams({mic, app});
  wait_sounding({"micfeed", "speakers"});
  auto reference = std::async(std::launch::async, [&] { return server->record("speakers.monitor", 48000 * 7, 1); });

  start({.source_id = std::to_string(app)});
  ASSERT_TRUE(server->wait_player(app, 30s).has_value()) << "the application never ended";
  std::this_thread::sleep_for(1s);
  const Finished f = stop();
  const auto played = reference.get();
  ASSERT_TRUE(played) << played.error();

  const std::array<double, 2> not_first{3000, 440}, not_second{2500, 440};
  const auto first = tone_extent(f.right, 2500, not_first);
  const auto second = tone_extent(f.right, 3000, not_second);
  ASSERT_TRUE(first) << "the first stream is missing";
  ASSERT_TRUE(second) << "the child's stream is missing";
  const auto sink_first = tone_extent(*played, 2500, not_first);
  const auto sink_second = tone_extent(*played, 3000, not_second);
  ASSERT_TRUE(sink_first && sink_second) << "the sink's monitor did not hear both tones";
  const double pause = sink_second->begin - sink_first->end;
  ASSERT_NEAR(pause, 1.0, 0.2) << "the feeder's pause on the sink";

  const std::string where = "2500 Hz ends at " + std::to_string(first->end) + " s, 3000 Hz lasts from " +
                            std::to_string(second->begin) + " to " + std::to_string(second->end) +
                            " s; the sink paused " + std::to_string(pause) + " s and played 3000 Hz until " +
                            std::to_string(sink_second->end - sink_first->end) + " s after 2500 Hz ended";
  ASSERT_LT(first->end, second->begin) << where;
  // The sink's own ends, not the tone's nominal 2 s: a feeder that falls behind on a busy machine plays its
  // tone a little longer, and the capture must follow the sink, not the feeder's intention.
  EXPECT_NEAR(second->end - first->end, sink_second->end - sink_first->end, 0.150) << where;
  // A stream is heard from the moment its monitor stream is attached, a few round trips after the server
  // announced it: what the sink played before that is not there to take. PipeWire takes up to a quarter
  // of a second; the tone must never begin earlier than it was played.
  EXPECT_GE(second->begin - first->end, pause - 0.050) << where;
  EXPECT_LE(second->begin - first->end, pause + 0.300) << where;
  // Between them the application plays nothing: zeros, not the microphone and not noise.
  EXPECT_LT(peak(f.right, first->end + 0.05, second->begin - 0.05), 1e-3);
  EXPECT_GE(db_over(f.left, second->begin, second->end, 440, 3000), 30);
  EXPECT_TRUE(rig->lines_starting("system capture ended").empty()) << rig->all_lines();
}

}  // namespace
}  // namespace capture::pulse::testing
