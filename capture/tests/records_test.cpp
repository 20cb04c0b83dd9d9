// The records the page reads and the error texts it sorts by: exact JSON text, key order, absent keys.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "capture/capture_error.hpp"
#include "capture/records.hpp"
#include "memory_log_sink.hpp"

namespace capture {
namespace {

using nlohmann::ordered_json;

// Compares finished records with their exact JSON text. ordered_json keeps keys in the order they
// were inserted, so a renamed, moved, added or dropped key changes the dump and fails its row.
TEST(Records, EachRecordWritesItsKeysInOrder) {
  const DevicesInUse devices{"Built-in Mic", "Speakers", true, false};
  SourceLiveness liveness;
  // The flags left unset must come out as false, not vanish: the expected text carries all seven
  // keys of this record.
  liveness.mic = true;
  liveness.mic_live = true;
  liveness.mic_faint = true;
  CaptureStatus recording_status;
  recording_status.recording = true;
  recording_status.elapsed_sec = 12.5;
  recording_status.written_sec = 12.25;
  recording_status.level = 0.5;
  recording_status.sources = liveness;
  recording_status.devices = devices;
  recording_status.meeting_id = "m-1";
  recording_status.started_at = 1700000000123ull;
  recording_status.path = "/tmp/rec/m-1.ogg";
  // Copied only after every field above is set, so once its meeting id is reset below, the two
  // recording cases differ in that one key. The startedAt and path keys must stay.
  CaptureStatus timed_recording = recording_status;
  CaptureStatus idle;  // what capture_status answers with nothing recording
  // Unset optional fields leave their keys out instead of writing null, so this text ends after
  // devices. The nested sources and devices objects are still written in full, with false flags
  // and empty names.
  idle.recovering = true;
  timed_recording.meeting_id.reset();
  // Only three fields are set. The expected text shows microphone as true by default, and no
  // sourceId or micUid key.
  StartRequest start;
  start.meeting_id = "m-1";
  start.system = false;
  start.output_uid = "sink-2";

  // The to_json calls run while this table is being initialised, so every input record must have
  // its final values before this point.
  const struct {
    const char* name;
    ordered_json json;
    const char* text;
  } cases[] = {
      {"DevicesInUse", to_json(devices),
       R"({"mic":"Built-in Mic","output":"Speakers","micFellBack":true,"outputFellBack":false})"},
      {"CaptureStarted", to_json(CaptureStarted{"/tmp/rec/m-1.ogg", devices, true, false}),
       R"({"path":"/tmp/rec/m-1.ogg","devices":{"mic":"Built-in Mic","output":"Speakers","micFellBack":true,)"
       R"("outputFellBack":false},"microphone":true,"system":false})"},
      {"SourceLiveness", to_json(liveness),
       R"({"mic":true,"sys":false,"micLive":true,"sysLive":false,"micSilent":false,"sysSilent":false,"micFaint":true})"},
      {"CaptureStatus idle", to_json(idle),
       R"({"recording":false,"paused":false,"elapsedSec":0.0,"writtenSec":0.0,"level":0.0,"stalled":false,)"
       R"("recovering":true,"pendingStop":false,"sources":{"mic":false,"sys":false,"micLive":false,"sysLive":false,)"
       R"("micSilent":false,"sysSilent":false,"micFaint":false},"devices":{"mic":"","output":"","micFellBack":false,)"
       R"("outputFellBack":false}})"},
      {"CaptureStatus recording", to_json(recording_status),
       R"({"recording":true,"paused":false,"elapsedSec":12.5,"writtenSec":12.25,"level":0.5,"stalled":false,)"
       R"("recovering":false,"pendingStop":false,"sources":{"mic":true,"sys":false,"micLive":true,"sysLive":false,)"
       R"("micSilent":false,"sysSilent":false,"micFaint":true},"devices":{"mic":"Built-in Mic","output":"Speakers",)"
       R"("micFellBack":true,"outputFellBack":false},"meetingId":"m-1","startedAt":1700000000123,)"
       R"("path":"/tmp/rec/m-1.ogg"})"},
      {"CaptureStatus without meeting", to_json(timed_recording),
       R"({"recording":true,"paused":false,"elapsedSec":12.5,"writtenSec":12.25,"level":0.5,"stalled":false,)"
       R"("recovering":false,"pendingStop":false,"sources":{"mic":true,"sys":false,"micLive":true,"sysLive":false,)"
       R"("micSilent":false,"sysSilent":false,"micFaint":true},"devices":{"mic":"Built-in Mic","output":"Speakers",)"
       R"("micFellBack":true,"outputFellBack":false},"startedAt":1700000000123,"path":"/tmp/rec/m-1.ogg"})"},
      {"CaptureSource", to_json(CaptureSource{"4242", "Zoom", true, true, true, false}),
       R"({"id":"4242","name":"Zoom","meetingApp":true,"active":true,"inCall":true,"micOpen":false})"},
      {"DeviceLists", to_json(DeviceLists{{{"mic-1", "USB Mic"}}, {}}),
       R"({"inputs":[{"uid":"mic-1","name":"USB Mic"}],"outputs":[]})"},
      {"StartRequest", to_json(start),
       R"({"meetingId":"m-1","microphone":true,"system":false,"outputUid":"sink-2"})"},
  };
  // Comparing text is stricter than comparing JSON values: the library treats 0 and 0.0 as equal
  // numbers, but their dumps differ, and the records must write 0.0.
  for (const auto& c : cases) EXPECT_EQ(c.json.dump(), c.text) << c.name;
}

// Follows the figures from a FinishSummary through apply_finish_summary into the report and on to
// its JSON, next to fields the caller sets itself.
TEST(Records, RecordingReportHas26KeysAndTheFinishFigures) {
  FinishSummary s;
  s.path = "/tmp/rec/m.ogg";
  s.bytes = 4096;
  s.file_secs = 1.5;
  s.lost_secs = 0.25;
  s.longest_gap_secs = 3.0;
  s.mic_secs = 1.48;
  s.sys_secs = 1.5;
  s.mic_chunks = 150;
  s.sys_chunks = 149;
  s.gaps = 2;
  // The f suffix matters: the decibel figures start as 32-bit floats, and the round trip at the
  // end of this test depends on the value that rounding gives.
  s.mic_mean_db = -9.0309f;
  s.mic_peak_db = -6.0206f;
  s.sys_mean_db = -120.0f;
  s.sys_peak_db = -120.0f;
  RecordingReport report;
  report.wall_clock_sec = 2.0;
  report.pauses = 1;
  report.paused_sec = 0.5;
  report.source = "4242";
  report.microphone = true;
  report.system = true;
  // Runs after the caller's own fields are filled in, and must leave those alone; the check on
  // source below would catch it being overwritten.
  apply_finish_summary(report, s);
  const ordered_json j = to_json(report);

  // Checked as a whole list, so a missing, extra or moved key fails even when every value is
  // right. A new report key has to be added here at its place in the order.
  const std::vector<std::string> keys = {
      "path", "fileDurationSec", "wallClockSec", "pausedSec", "pauses", "lostSec", "bytes", "stalls", "restarts",
      "restartsRecovered", "gaps", "longestGapSec", "micSec", "sysSec", "deviceChanges", "lastRestartError", "mime",
      "micBuffers", "sysBuffers", "micMeanDb", "micPeakDb", "sysMeanDb", "sysPeakDb", "source", "microphone", "system"};
  std::vector<std::string> written;
  for (const auto& [key, value] : j.items()) written.push_back(key);
  EXPECT_EQ(written, keys);

  // The test sets neither this field nor mime. Both keys are written all the same, the error as an
  // empty string and not as an absent key.
  EXPECT_EQ(j["lastRestartError"], "");
  EXPECT_EQ(j["mime"], "audio/ogg");
  EXPECT_EQ(j["path"], "/tmp/rec/m.ogg");
  EXPECT_EQ(j["bytes"], 4096);
  // The summary counts chunks but the JSON key says buffers: mic_chunks 150 must arrive as
  // micBuffers, and sys_chunks 149 as sysBuffers.
  EXPECT_EQ(j["micBuffers"], 150);
  EXPECT_EQ(j["sysBuffers"], 149);
  EXPECT_EQ(j["gaps"], 2);
  EXPECT_EQ(j["fileDurationSec"], 1.5);
  EXPECT_EQ(j["lostSec"], 0.25);
  EXPECT_EQ(j["longestGapSec"], 3.0);
  EXPECT_EQ(j["micSec"], 1.48);
  EXPECT_EQ(j["source"], "4242");

  // The f32 figures keep their f32 rounding through the text: no second rounding.
  const ordered_json back = ordered_json::parse(j.dump());
  EXPECT_EQ(back["micMeanDb"].get<double>(), static_cast<double>(-9.0309f));
  // Widening -9.0309f to double does not give the double nearest to -9.0309. This check would fail
  // if the writer shortened the figure to four decimals on the way.
  EXPECT_NE(back["micMeanDb"].get<double>(), -9.0309);
  EXPECT_EQ(back["micPeakDb"].get<double>(), static_cast<double>(-6.0206f));
  EXPECT_EQ(back["sysMeanDb"].get<double>(), -120.0);
  EXPECT_EQ(back["sysPeakDb"].get<double>(), -120.0);
}

// JSON has no NaN or infinity, and the library would dump them as null, so to_json has to put 0 in
// their place. Three bad values go through 3 status and 11 report figures, one figure at a time.
TEST(Records, FiguresThatAreNotFiniteAreWrittenAsZero) {
  const double bad_values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                               -std::numeric_limits<double>::infinity()};
  CaptureStatus status;
  status.recording = true;
  status.elapsed_sec = 3.5;
  status.written_sec = 3.25;
  status.level = 0.5;
  RecordingReport report;
  // Every figure in the good record is nonzero, so a zero written under the wrong key shows up in
  // the comparison.
  report.file_duration_sec = 1.5;
  report.wall_clock_sec = 2.0;
  report.paused_sec = 0.5;
  report.lost_sec = 0.25;
  report.longest_gap_sec = 0.75;
  report.mic_sec = 1.25;
  report.sys_sec = 1.5;
  report.mic_mean_db = -20;
  report.mic_peak_db = -6;
  report.sys_mean_db = -30;
  report.sys_peak_db = -10;
  // Pairs each key with a pointer to its member, so one loop can spoil any field. A new double
  // figure is covered only once it has a row here.
  const struct {
    const char* key;
    double CaptureStatus::*field;
  } status_figures[] = {
      {"elapsedSec", &CaptureStatus::elapsed_sec},
      {"writtenSec", &CaptureStatus::written_sec},
      {"level", &CaptureStatus::level},
  };
  const struct {
    const char* key;
    double RecordingReport::*field;
  } report_figures[] = {
      {"fileDurationSec", &RecordingReport::file_duration_sec},
      {"wallClockSec", &RecordingReport::wall_clock_sec},
      {"pausedSec", &RecordingReport::paused_sec},
      {"lostSec", &RecordingReport::lost_sec},
      {"longestGapSec", &RecordingReport::longest_gap_sec},
      {"micSec", &RecordingReport::mic_sec},
      {"sysSec", &RecordingReport::sys_sec},
      {"micMeanDb", &RecordingReport::mic_mean_db},
      {"micPeakDb", &RecordingReport::mic_peak_db},
      {"sysMeanDb", &RecordingReport::sys_mean_db},
      {"sysPeakDb", &RecordingReport::sys_peak_db},
  };
  // The bad figure reads 0 and every other key stays as the good record wrote it.
  const auto expect_zero_in = [](ordered_json expected, const ordered_json& got, const char* key, double bad) {
    // Changes the by-value copy only. An existing key keeps its place when assigned, so the order
    // still matches, and 0.0 is needed because an integer 0 would dump differently.
    expected[key] = 0.0;
    EXPECT_EQ(got.dump(), expected.dump()) << key << " = " << bad;
  };
  for (const double bad : bad_values) {
    for (const auto& f : status_figures) {
      // A fresh copy each round, so that exactly one figure is bad.
      CaptureStatus s = status;
      s.*f.field = bad;
      expect_zero_in(to_json(status), to_json(s), f.key, bad);
      FigureNote silent;  // a note without a log writes nothing and stays unmarked
      expect_zero_in(to_json(status), to_json(s, &silent), f.key, bad);
      EXPECT_FALSE(silent.logged);
      testing::MemoryLogSink log;
      // A note logs only once, so each figure needs its own. With a shared one, every figure after
      // the first would leave the log empty.
      FigureNote note{&log};
      expect_zero_in(to_json(status), to_json(s, &note), f.key, bad);
      // Must be an ASSERT: the next line reads element 0, which does not exist if nothing was
      // logged.
      ASSERT_EQ(log.lines().size(), 1u) << f.key;
      EXPECT_EQ(log.lines()[0], std::string("a figure was not finite and was written as 0: ") + f.key);
    }
    for (const auto& f : report_figures) {
      RecordingReport r = report;
      r.*f.field = bad;
      expect_zero_in(to_json(report), to_json(r), f.key, bad);
      testing::MemoryLogSink log;
      FigureNote note{&log};
      expect_zero_in(to_json(report), to_json(r, &note), f.key, bad);
      ASSERT_EQ(log.lines().size(), 1u) << f.key;
      EXPECT_EQ(log.lines()[0], std::string("a figure was not finite and was written as 0: ") + f.key);
    }
  }
}

// One note is passed through a good status, a status with a bad level and a report with a bad
// lostSec. It carries the logged mark from one record type to the other.
TEST(Records, OneNoteLogsTheFirstBadFigureOfARecordingOnly) {
  testing::MemoryLogSink log;
  FigureNote note{&log};
  CaptureStatus status;
  status.elapsed_sec = 1.0;
  EXPECT_EQ(to_json(status, &note)["elapsedSec"], 1.0);
  EXPECT_TRUE(log.lines().empty());  // good figures note nothing
  EXPECT_FALSE(note.logged);
  status.level = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(to_json(status, &note)["level"], 0.0);
  RecordingReport report;
  report.lost_sec = std::numeric_limits<double>::infinity();
  // The second bad figure is still replaced by 0 although the note is already used up; the mark
  // silences the log line, not the replacement.
  EXPECT_EQ(to_json(report, &note)["lostSec"], 0.0);
  EXPECT_TRUE(note.logged);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"a figure was not finite and was written as 0: level"});
}

// The text fields accept null like an absent key, while the two switches refuse null and anything
// else that is not a boolean. Unknown keys are skipped, and a payload that is not an object is
// refused.
TEST(Records, StartRequestReading) {
  struct Case {
    const char* payload;
    bool ok;
    StartRequest expected;
  };
  StartRequest defaults;
  // Positional, so it depends on the field order: meeting id, source id, microphone, system,
  // microphone uid, output uid.
  StartRequest full{"m-9", "4242", false, true, "mic-1", ""};
  const Case cases[] = {
      {R"({})", true, defaults},
      {R"({"meetingId":null,"sourceId":null,"micUid":null,"outputUid":null})", true, defaults},
      {R"({"unknown":[1,2],"another":{"x":1}})", true, defaults},
      {R"({"meetingId":"m-9","sourceId":"4242","microphone":false,"system":true,"micUid":"mic-1","outputUid":""})",
       true, full},
      {R"({"microphone":"yes"})", false, {}},
      {R"({"system":null})", false, {}},
      {R"({"system":1})", false, {}},
      {R"({"meetingId":42})", false, {}},
      {R"({"sourceId":["4242"]})", false, {}},
      {R"({"micUid":true})", false, {}},
      {R"({"outputUid":{}})", false, {}},
      {R"([])", false, {}},
      {R"("text")", false, {}},
      {R"(null)", false, {}},
  };
  for (const auto& c : cases) {
    // Each payload is well-formed JSON, so parse does not throw and a refusal comes from the
    // reader itself.
    const auto r = start_request_from_json(ordered_json::parse(c.payload));
    // Stops the test on a mismatch, because the lines below use either the error or the value, and
    // only one of them exists.
    ASSERT_EQ(r.has_value(), c.ok) << c.payload;
    if (!c.ok) {
      EXPECT_FALSE(r.error().empty()) << c.payload;
      EXPECT_EQ(r.error().find('\n'), std::string::npos) << c.payload;
      continue;
    }
    EXPECT_EQ(r->meeting_id, c.expected.meeting_id) << c.payload;
    EXPECT_EQ(r->source_id, c.expected.source_id) << c.payload;
    EXPECT_EQ(r->microphone, c.expected.microphone) << c.payload;
    EXPECT_EQ(r->system, c.expected.system) << c.payload;
    EXPECT_EQ(r->mic_uid, c.expected.mic_uid) << c.payload;
    EXPECT_EQ(r->output_uid, c.expected.output_uid) << c.payload;
  }
  // The message has to name the offending key, not just say that the request is bad.
  EXPECT_NE(start_request_from_json(ordered_json::parse(R"({"microphone":"yes"})")).error().find("microphone"),
            std::string::npos);
}

// In this table only PermissionDenied puts a prefix before its detail; the other kinds built by
// hand pass the detail through unchanged. Changing a text here changes what the page sorts by.
TEST(Records, CaptureErrorTexts) {
  using Kind = CaptureError::Kind;
  const struct {
    CaptureError error;
    const char* text;
  } cases[] = {
      {{Kind::Io, "No such file or directory"}, "No such file or directory"},
      {{Kind::Encoder, "invalid argument"}, "invalid argument"},
      {{Kind::PermissionDenied, "microphone blocked"}, "permission denied: microphone blocked"},
      {{Kind::AccessDenied, "Access denied"}, "Access denied"},
      {{Kind::Device, "Entity killed"}, "Entity killed"},
      {{Kind::Unsupported, "per-process audio is not available"}, "per-process audio is not available"},
      {CaptureError::already_open(), "a recording is already open"},
      {CaptureError::both_channels_off(), "nothing to record: both channels are off"},
      {CaptureError::nothing_recording(), "nothing is recording"},
      {CaptureError::mixer_poisoned(), "mixer lock was poisoned"},
      {CaptureError::no_such_device("speaker"), "no such device to choose: speaker"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    // An error is serialised as a bare JSON string, not as an object with a kind.
    EXPECT_EQ(serialize_capture_error(c.error), ordered_json(c.text).dump());
  }
  for (const auto& c : {CaptureError::already_open(), CaptureError::nothing_recording(), CaptureError::mixer_poisoned()}) {
    EXPECT_EQ(c.kind, Kind::Command);
  }
  EXPECT_EQ(serialize_capture_error({Kind::Device, "say \"hi\""}), R"("say \"hi\"")");
}

// By default the library's dump throws on invalid UTF-8, so the text has to be repaired before it
// gets there.
TEST(Records, InvalidUtf8BecomesReplacementCharacters) {
  // E9 opens a three-byte sequence but a hyphen follows, which gives one replacement character. F0
  // 9F is a four-byte sequence cut short, and the pair together also gives one, not two.
  const std::string bad_path = std::string("/tmp/rec/caf") + "\xE9" + "-\xF0\x9F" + "x.ogg";
  CaptureStarted started{bad_path, {}, true, true};
  std::string dumped;
  ASSERT_NO_THROW(dumped = to_json(started).dump());
  EXPECT_NE(dumped.find("caf\xEF\xBF\xBD-\xEF\xBF\xBDx.ogg"), std::string::npos) << dumped;
  // FF and FE can never occur in UTF-8, so each is replaced on its own and two replacement
  // characters appear side by side.
  CaptureError error{CaptureError::Kind::Device, std::string("bad \xFF\xFE name")};
  EXPECT_EQ(serialize_capture_error(error), "\"bad \xEF\xBF\xBD\xEF\xBF\xBD name\"");
}

}  // namespace
}  // namespace capture
