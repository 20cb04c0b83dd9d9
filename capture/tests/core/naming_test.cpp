// Which file a start writes, and which starts are refused: a recording file is never written outside the
// recordings folder or under a cut name, two writers never share one, and only a start that stores its
// recording takes a generation.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "capture/fake/fake_feed.hpp"
#include "core_rig.hpp"
#include "core_script.hpp"
#include "opus_decode.hpp"

namespace capture {
namespace {

using namespace capture::testing;
using fake::StartOutcome;

const std::string time_name = "1734000000123.ogg";  // the fake wall clock when the test starts
const std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string bad_id = "the meeting id cannot name a recording file";
const std::string already_open = "a recording is already open";

enum class Before {
  Nothing,
  FinishedRecording,  // a 3 s recording under the same id, stopped
  HeldShare,          // a recording under the same id, stopped while the test holds a share of its mixer
  UnfinishedShare,    // the same, but its mixer broke, so the stop could not finish the file
  OpenRecording,      // another recording is still open
};

struct NamingCase {
  std::string name;
  std::optional<std::string> meeting_id;
  std::string file;  // what the start writes, in the recordings folder; "" when it is refused
  CaptureError::Kind kind = CaptureError::Kind::Command;  // of the refusal
  std::string refusal;
  std::string file_left;  // a file a refused start leaves behind
  Before before = Before::Nothing;
  bool channels_off = false;
  bool app_data_under_file = false;
  std::optional<StartOutcome> backend_start;
};

const NamingCase cases[] = {
    {.name = "a UUID names its file", .meeting_id = uuid, .file = uuid + ".ogg"},
    {.name = "no id takes the time", .meeting_id = std::nullopt, .file = time_name},
    {.name = "an empty id takes the time", .meeting_id = "", .file = time_name},
    {.name = "a slash takes the time", .meeting_id = "a/b", .file = time_name},
    {.name = "a backslash takes the time", .meeting_id = "a\\b", .file = time_name},
    {.name = "a colon takes the time", .meeting_id = "a:b", .file = time_name},
    {.name = "dot is refused", .meeting_id = ".", .refusal = bad_id},
    {.name = "dot dot is refused", .meeting_id = "..", .refusal = bad_id},
    {.name = "a NUL is refused", .meeting_id = std::string("a\0b", 3), .refusal = bad_id},
    {.name = "a finished recording's id is written over", .meeting_id = "m-1", .file = "m-1.ogg",
     .before = Before::FinishedRecording},
    {.name = "a finished file is free at once, even while its mixer is still shared", .meeting_id = "m-1",
     .file = "m-1.ogg", .before = Before::HeldShare},
    {.name = "an unfinished file whose mixer is still shared is refused until that share goes", .meeting_id = "m-1",
     .refusal = already_open, .before = Before::UnfinishedShare},
    {.name = "a second start while one is open is refused", .meeting_id = "m-2", .refusal = already_open,
     .before = Before::OpenRecording},
    {.name = "both channels off is refused", .meeting_id = "m-1",
     .refusal = "nothing to record: both channels are off", .channels_off = true},
    {.name = "an app data folder under a regular file is an Io error", .meeting_id = "m-1",
     .kind = CaptureError::Kind::Io, .refusal = "Not a directory", .app_data_under_file = true},
    {.name = "a failing backend start passes its text and leaves the file", .meeting_id = std::nullopt,
     .kind = CaptureError::Kind::Device, .refusal = "no sound server", .file_left = time_name,
     .backend_start = StartOutcome::fail(CaptureError{CaptureError::Kind::Device, "no sound server"})},
};

void PrintTo(const NamingCase& c, std::ostream* out) { *out << c.name; }

// Every path under the test's folder, relative to it.
std::set<std::string> files_under(const std::filesystem::path& root) {
  std::set<std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    out.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return out;
}

StartRequest request_for(const std::optional<std::string>& meeting_id) {
  StartRequest r;
  r.meeting_id = meeting_id;
  return r;
}

class Naming : public ::testing::TestWithParam<NamingCase> {
 protected:
  // A start that must succeed, and must take the next generation.
  void start_ok(const std::optional<std::string>& meeting_id) {
    rig.start(request_for(meeting_id));
    ++generations;
    EXPECT_EQ(rig.core->inspect([](auto& r) { return r->generation; }), generations);
  }
  // Records `seconds` of two tones and stops.
  void record_and_stop(double seconds) {
    feed.add(Source::Mic, fake::tone(rig.clock->seconds(), rig.clock->seconds() + seconds, 440))
        .add(Source::System, fake::tone(rig.clock->seconds(), rig.clock->seconds() + seconds, 1000));
    feed.advance_by(seconds);
    ASSERT_TRUE(rig.core->stop_capture());
  }

  CoreRig rig{{.app_data_under_file = GetParam().app_data_under_file}};
  fake::FakeFeed feed{*rig.clock, *rig.backend};
  std::uint64_t generations = 0;
};

TEST_P(Naming, Start) {
  const NamingCase& c = GetParam();
  std::shared_ptr<SharedMixer> share;
  switch (c.before) {
    case Before::Nothing:
      break;
    case Before::FinishedRecording:
      start_ok(c.meeting_id);
      record_and_stop(3);
      break;
    case Before::HeldShare:
      start_ok(c.meeting_id);
      share = rig.mixer_share();
      ASSERT_TRUE(rig.core->stop_capture());
      break;
    case Before::UnfinishedShare:
      start_ok(c.meeting_id);
      share = rig.mixer_share();
      rig.break_mixer();
      ASSERT_EQ(error_text(rig.core->stop_capture()), "mixer lock was poisoned");
      break;
    case Before::OpenRecording:
      start_ok("m-0");
      break;
  }
  if (c.backend_start) rig.backend->script_start(*c.backend_start);
  const std::set<std::string> files_before = files_under(rig.dir.path());

  StartRequest request = request_for(c.meeting_id);
  request.microphone = request.system = !c.channels_off;
  const auto started = rig.core->start_capture(request);

  if (!c.file.empty()) {
    ASSERT_TRUE(started) << started.error().text();
    ++generations;
    EXPECT_EQ(rig.core->inspect([](auto& r) { return r->generation; }), generations);
    EXPECT_EQ(started->path, rig.recordings() / c.file);
    record_and_stop(1);
    // One second of audio, so a file written over holds nothing of the recording before it.
    const Decoded decoded = decode_opus_file(rig.recordings() / c.file);
    ASSERT_TRUE(decoded.opened()) << decoded.open_error;
    EXPECT_EQ(decoded.frames(), 48000u);
    EXPECT_EQ(files_under(rig.recordings()), std::set<std::string>{c.file});
  } else {
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().kind, c.kind);
    EXPECT_EQ(started.error().text(), c.refusal);
    // The page files a refused start under "already" or "permission denied" by those words alone.
    EXPECT_EQ(c.refusal.find("already") != std::string::npos, c.refusal == already_open);
    EXPECT_EQ(c.refusal.find("permission denied"), std::string::npos);
    EXPECT_EQ(rig.core->is_recording(), c.before == Before::OpenRecording);
    std::set<std::string> expected = files_before;
    if (!c.file_left.empty()) expected.insert({"app-data", "app-data/recordings", "app-data/recordings/" + c.file_left});
    EXPECT_EQ(files_under(rig.dir.path()), expected);
  }

  // The next start shows whether this one took a generation.
  if (c.before == Before::UnfinishedShare) {
    share.reset();
    start_ok(c.meeting_id);
    ASSERT_TRUE(rig.core->stop_capture());
  }
  if (c.before == Before::OpenRecording) {
    ASSERT_TRUE(rig.core->stop_capture());
  }
  rig.app_data = rig.dir.path() / "app-data";
  start_ok("probe");
}

INSTANTIATE_TEST_SUITE_P(Table, Naming, ::testing::ValuesIn(cases),
                         [](const auto& info) { return test_name(info.param.name); });

TEST(Generations, AFailedStartBetweenTwoRecordingsTakesNone) {
  CoreRig rig;
  const auto generation = [&] { return rig.core->inspect([](auto& r) { return r->generation; }); };
  rig.start(request_for("first"));
  EXPECT_EQ(generation(), 1u);
  ASSERT_TRUE(rig.core->stop_capture());
  rig.backend->script_start(StartOutcome::fail(CaptureError{CaptureError::Kind::Device, "busy"}));
  EXPECT_FALSE(rig.core->start_capture(request_for("failed")));
  rig.start(request_for("second"));
  EXPECT_EQ(generation(), 2u);
}

}  // namespace
}  // namespace capture
