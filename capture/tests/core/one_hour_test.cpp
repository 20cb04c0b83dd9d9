// One hour of a meeting in no real time: the capture core on the fake backend and clock, with the page's
// status poll every 250 ms and the watchdog every 500 ms of fake time, through everything a long recording
// meets. The report must come out with the figures the schedule below gives, the file must be whole, and
// nothing may pile up on the way.
#include <gtest/gtest.h>

#include <opusfile.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/capture_core.hpp"
#include "capture/fake/fake_backend.hpp"
#include "capture/fake/fake_clock.hpp"
#include "capture/fake/fake_feed.hpp"
#include "capture/mixer.hpp"
#include "memory_log_sink.hpp"
#include "temp_dir.hpp"
#include "tool_runner.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using fake::FakeBackend;
using fake::FakeClock;
using fake::FakeFeed;

constexpr double rate = 48000;
constexpr double mic_hz = 440;
constexpr double system_hz = 1000;
constexpr double dbfs = -12;

// The schedule, in seconds of fake time since the start.
constexpr double hour = 3600;
constexpr double stall_from = 600, stall_to = 630;        // both channels deliver nothing
constexpr double pause_at = 1200, resume_at = 1260;       // the page pauses for a minute
constexpr double mic_ends_at = 1800;                      // the microphone's thread ends
constexpr double mic_chosen_at = 1900.1;                  // the page chooses another microphone
constexpr double mic_rebuilt_at = 1900.5;                 // the watchdog's next tick moves onto it
constexpr double hole_from = 2400, hole_to = 2402;        // both channels skip 2 s, too short for a stall
constexpr double zeros_from = 2700, zeros_to = 3300;      // the system sound is digital silence

// What the schedule gives. The file's time line leaves out the pause (the devices run on, their audio is
// dropped) and the stall (the rebuilt capture lands on the end of the longer track); the hole stays in it.
constexpr double running_secs = hour - (resume_at - pause_at);
constexpr double file_secs = running_secs - (stall_to - stall_from);
// The stall is seen at the first poll more than 3 s after the last progress, and rebuilt at the next tick:
// 603.5 s, then 1, 2, 4 and 8 s apart, until the audio is back at 630 s (the next would be at 634.5 s).
const std::vector<double> rebuild_quiet_secs = {3.5, 4.5, 6.5, 10.5, 18.5};
// Its gap runs in running time from the last progress (the poll at 600 s) to the first one after the audio
// came back (the poll at 630.25 s).
constexpr double stall_gap_secs = 30.25;
// Polls that see the stall: 603.25 s (3.25 s > 3 s without progress) to 630 s.
constexpr int stalled_polls = 108;
// Polls that see the microphone not live: those of the stall; the one at the resume's instant, since the
// pause leaves the track's last growth a minute back and the first chunk after it comes 10 ms later; and
// 1803.25 s to 1900.5 s, after which its track grows again.
constexpr int mic_not_live_polls = stalled_polls + 1 + 390;
// The microphone is silent on the time line from its end until the rebuilt capture lands, and in the hole.
constexpr double mic_dead_secs = mic_rebuilt_at - mic_ends_at;
constexpr double mic_lost_secs = mic_dead_secs + (hole_to - hole_from);
constexpr double system_lost_secs = hole_to - hole_from;
// Chunks of 10 ms placed on each track: everything on its time line but what it lost.
constexpr std::uint64_t mic_chunks = static_cast<std::uint64_t>((file_secs - mic_lost_secs) * 100 + 0.5);
constexpr std::uint64_t system_chunks = static_cast<std::uint64_t>((file_secs - system_lost_secs) * 100 + 0.5);
// No track waits in its ring for more than the mixer's largest lag, one chunk and one frame.
constexpr std::size_t ring_bound = max_lag_samples + FakeFeed::chunk_samples + frame_samples;

std::int64_t ms_of(double seconds) { return std::llround(seconds * 1000); }

std::string rebuild_line(double quiet_secs, int attempt) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", quiet_secs);
  return std::string("capture has delivered nothing for ") + secs + "s — rebuilding it (attempt " +
         std::to_string(attempt) + ")";
}

// Where a JSON answer holds a null, or "" when it holds none.
std::string null_in(const nlohmann::ordered_json& j, const std::string& where = "") {
  if (j.is_null()) return where.empty() ? "(the answer)" : where;
  if (j.is_object()) {
    for (const auto& [key, value] : j.items()) {
      if (auto found = null_in(value, where + "/" + key); !found.empty()) return found;
    }
  }
  if (j.is_array()) {
    for (std::size_t i = 0; i < j.size(); ++i) {
      if (auto found = null_in(j[i], where + "/" + std::to_string(i)); !found.empty()) return found;
    }
  }
  return "";
}

bool all_finite(const CaptureStatus& s) {
  return std::isfinite(s.elapsed_sec) && std::isfinite(s.written_sec) && std::isfinite(s.level);
}

bool all_finite(const RecordingReport& r) {
  for (double x : {r.file_duration_sec, r.wall_clock_sec, r.paused_sec, r.lost_sec, r.longest_gap_sec, r.mic_sec,
                   r.sys_sec, r.mic_mean_db, r.mic_peak_db, r.sys_mean_db, r.sys_peak_db}) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

struct RingSizes {
  std::size_t mic = 0;
  std::size_t system = 0;
};

// What the polls saw over the hour.
struct PollRecord {
  int polls = 0;
  int stalled = 0;
  int paused = 0;
  int mic_not_live = 0;
  std::string first_null;
  std::string first_non_finite;
  std::string first_not_recording;
  std::string first_elapsed_backwards;
  std::string first_flag;  // a silent or faint flag raised
  double last_elapsed = 0;
  RingSizes largest_ring;
};

class OneHour : public ::testing::Test {
 protected:
  void SetUp() override {
    CoreServices services;
    services.backend = backend;
    services.clock = clock;
    services.log = log;
    // The only thread the core would start here is "ulvo-playing", which the system sound never asks for:
    // it has sound from the start. A request is noted and refused.
    services.spawn = [this](std::string_view name, std::function<void()>) -> std::expected<std::thread, std::string> {
      spawn_requests.emplace_back(name);
      return std::unexpected(std::string("no threads in this test"));
    };
    services.app_data_dir = [this]() -> std::expected<std::filesystem::path, std::string> { return dir.path(); };
    services.own_pid = 4242;
    core = std::make_unique<CaptureCore>(std::move(services));
  }

  void poll(std::int64_t ms) {
    const CaptureStatus status = core->capture_status();
    const auto json = to_json(status);
    const std::string when = std::to_string(ms) + " ms";
    ++seen.polls;
    if (seen.first_null.empty()) {
      if (auto where = null_in(json); !where.empty()) seen.first_null = when + ": " + where + " in " + json.dump();
    }
    if (seen.first_non_finite.empty() && !all_finite(status)) seen.first_non_finite = when + ": " + json.dump();
    if (seen.first_not_recording.empty() && !status.recording) seen.first_not_recording = when + ": " + json.dump();
    if (seen.first_elapsed_backwards.empty() && status.elapsed_sec < seen.last_elapsed) {
      seen.first_elapsed_backwards = when + ": " + json.dump();
    }
    seen.last_elapsed = status.elapsed_sec;
    const SourceLiveness& live = status.sources;
    if (seen.first_flag.empty() && (live.mic_silent || live.sys_silent || live.mic_faint)) {
      seen.first_flag = when + ": " + json.dump();
    }
    seen.stalled += status.stalled ? 1 : 0;
    seen.paused += status.paused ? 1 : 0;
    seen.mic_not_live += live.mic_live ? 0 : 1;

    const RingSizes rings = core->inspect([](std::optional<Recording>& r) {
      RingSizes sizes;
      if (!r || !r->mixer) return sizes;
      (void)r->mixer->with_lock([&sizes](Mixer& m) {
        sizes.mic = m.mic.ring.size();
        sizes.system = m.system.ring.size();
      });
      return sizes;
    });
    seen.largest_ring.mic = std::max(seen.largest_ring.mic, rings.mic);
    seen.largest_ring.system = std::max(seen.largest_ring.system, rings.system);
  }

  TempDir dir;
  std::shared_ptr<MemoryLogSink> log = std::make_shared<MemoryLogSink>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<FakeBackend> backend = std::make_shared<FakeBackend>(log);
  std::vector<std::string> spawn_requests;
  std::unique_ptr<CaptureCore> core;
  PollRecord seen;
};

TEST_F(OneHour, ReportFileAndLogMatchTheSchedule) {
  FakeFeed feed(*clock, *backend);
  feed.add(Source::Mic, {fake::speechlike(0, stall_from, mic_hz, dbfs, 11), fake::stall(stall_from, stall_to),
                         fake::speechlike(stall_to, hole_from, mic_hz, dbfs, 12), fake::stall(hole_from, hole_to),
                         fake::speechlike(hole_to, hour, mic_hz, dbfs, 13)});
  feed.add(Source::System,
           {fake::speechlike(0, stall_from, system_hz, dbfs, 21), fake::stall(stall_from, stall_to),
            fake::speechlike(stall_to, hole_from, system_hz, dbfs, 22), fake::stall(hole_from, hole_to),
            fake::speechlike(hole_to, zeros_from, system_hz, dbfs, 23), fake::zeros(zeros_from, zeros_to),
            fake::speechlike(zeros_to, hour, system_hz, dbfs, 24)});

  StartRequest start;
  start.meeting_id = "6f1c2a9e-4b7d-4e0a-9d3f-2c8b1a5e7f90";
  auto started = core->start_capture(start);
  ASSERT_TRUE(started) << started.error().text();
  const std::filesystem::path file = started->path;

  // The page's and the user's acts, at the step that ends at that instant, before that instant's poll.
  std::map<std::int64_t, std::function<void()>> acts;
  acts[ms_of(pause_at)] = [&] { ASSERT_TRUE(core->pause_capture()); };
  acts[ms_of(resume_at)] = [&] { ASSERT_TRUE(core->resume_capture()); };
  acts[ms_of(mic_ends_at)] = [&] {
    auto run = backend->current_run();
    ASSERT_TRUE(run);
    ASSERT_TRUE(run->end(Source::Mic, "the device was unplugged"));
  };
  acts[ms_of(mic_chosen_at)] = [&] {
    auto chosen = core->choose_device("mic", std::string("usb-2"));
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(*chosen);
  };

  feed.advance_to(hour, [&](std::chrono::milliseconds now) {
    const std::int64_t ms = now.count();
    if (auto act = acts.find(ms); act != acts.end()) act->second();
    if (ms % 250 == 0) poll(ms);
    if (ms % 500 == 0) core->watchdog_tick();
  });
  ASSERT_EQ(clock->seconds(), hour);

  auto stopped = core->stop_capture();
  ASSERT_TRUE(stopped) << stopped.error().text();
  const RecordingReport& report = *stopped;

  // The polls.
  EXPECT_EQ(seen.polls, static_cast<int>(hour * 4));
  EXPECT_EQ(seen.first_null, "");
  EXPECT_EQ(seen.first_non_finite, "");
  EXPECT_EQ(seen.first_not_recording, "");
  EXPECT_EQ(seen.first_elapsed_backwards, "");
  EXPECT_EQ(seen.first_flag, "");
  EXPECT_EQ(seen.stalled, stalled_polls);
  EXPECT_EQ(seen.mic_not_live, mic_not_live_polls);
  // Polls at the pause's first instant up to the one before the resume.
  EXPECT_EQ(seen.paused, static_cast<int>((resume_at - pause_at) * 4));
  EXPECT_LE(seen.largest_ring.mic, ring_bound);
  EXPECT_LE(seen.largest_ring.system, ring_bound);
  EXPECT_GT(seen.largest_ring.system, 0u);
  EXPECT_TRUE(spawn_requests.empty()) << spawn_requests.front();

  // The report, against the schedule.
  const auto report_json = to_json(report);
  EXPECT_EQ(null_in(report_json), "") << report_json.dump();
  EXPECT_TRUE(all_finite(report)) << report_json.dump();
  EXPECT_EQ(report.path, file);
  EXPECT_EQ(report.file_duration_sec, file_secs);
  EXPECT_EQ(report.wall_clock_sec, running_secs);
  EXPECT_EQ(report.paused_sec, resume_at - pause_at);
  EXPECT_EQ(report.pauses, 1u);
  EXPECT_EQ(report.lost_sec, mic_lost_secs);
  EXPECT_EQ(report.stalls, 1u);
  EXPECT_EQ(report.restarts, rebuild_quiet_secs.size());
  EXPECT_EQ(report.restarts_recovered, 1u);
  EXPECT_EQ(report.gaps, 1u);
  EXPECT_NEAR(report.longest_gap_sec, stall_to - stall_from, 0.25);
  EXPECT_EQ(report.longest_gap_sec, stall_gap_secs);
  EXPECT_EQ(report.mic_sec, file_secs);
  EXPECT_EQ(report.sys_sec, file_secs);
  EXPECT_EQ(report.device_changes, 0u);
  EXPECT_EQ(report.last_restart_error, "");
  EXPECT_EQ(report.mic_buffers, mic_chunks);
  EXPECT_EQ(report.sys_buffers, system_chunks);
  EXPECT_NEAR(report.mic_peak_db, dbfs, 0.05);
  EXPECT_NEAR(report.sys_peak_db, dbfs, 0.05);
  EXPECT_EQ(report.source, "system");
  EXPECT_TRUE(report.microphone);
  EXPECT_TRUE(report.system);
  std::error_code ec;
  EXPECT_EQ(report.bytes, std::filesystem::file_size(file, ec));
  EXPECT_FALSE(ec) << ec.message();
  EXPECT_EQ(report_json["mime"], "audio/ogg");

  // The log: five stall rebuilds, the microphone's end, and the move onto the chosen one. Nothing else.
  std::vector<std::string> expected_log;
  for (std::size_t i = 0; i < rebuild_quiet_secs.size(); ++i) {
    expected_log.push_back(rebuild_line(rebuild_quiet_secs[i], static_cast<int>(i + 1)));
    expected_log.push_back("capture rebuilt: mic=true, system=true");
  }
  expected_log.push_back("microphone capture ended: the device was unplugged");
  expected_log.push_back("a device was chosen while the meeting was running — rebuilding onto it" +
                         std::string(18, ' ') + "(mic \"usb-2\", output None)");
  expected_log.push_back("capture rebuilt: mic=true, system=true");
  EXPECT_EQ(log->lines(), expected_log);

  // Every run but the last was replaced, and every one was stopped; the last was asked for the chosen device.
  const auto runs = backend->runs();
  ASSERT_EQ(runs.size(), rebuild_quiet_secs.size() + 2);
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_TRUE(runs[i]->stopped()) << "run " << i;
    EXPECT_TRUE(runs[i]->handle_destroyed()) << "run " << i;
  }
  EXPECT_EQ(runs.back()->request().mic_uid, std::optional<std::string>("usb-2"));
  EXPECT_FALSE(core->is_recording());

  // The file: whole, with as many samples as the report says, and clean to a decoder of its own.
  int open_error = 0;
  OggOpusFile* opus = op_open_file(file.c_str(), &open_error);
  ASSERT_NE(opus, nullptr) << "op_open_file: " << open_error;
  const ogg_int64_t pcm_total = op_pcm_total(opus, -1);
  op_free(opus);
  EXPECT_EQ(pcm_total, static_cast<ogg_int64_t>(std::llround(report.file_duration_sec * rate)));
  const ToolResult info = opusinfo(file);
  ASSERT_FALSE(info.timed_out);
  // 3510 s, as opusinfo writes it.
  EXPECT_NE(info.output.find("Playback length: 58m:30.000s"), std::string::npos) << info.output;
  EXPECT_EQ(unexpected_opusinfo_lines(info.output), std::vector<std::string>{}) << info.output;
}

}  // namespace
}  // namespace capture
