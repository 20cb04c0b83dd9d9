/*
 * Converts between the capture records and the JSON exchanged with the page.
 * start_request_from_json checks an incoming request and answers with a message for the first bad
 * field; the to_json functions build objects whose keys keep the order of assignment. Free text
 * goes through text, paths through path_text, and figures that may not be finite through number.
 * The key names are shared with the reader of the JSON, so they cannot change on this side alone.
 */
#include "capture/records.hpp"

#include <cmath>
#include <string>

#include "capture/utf8_text.hpp"

namespace capture {
namespace {

using nlohmann::ordered_json;

// The JSON writer turns NaN and infinities into null, which the page cannot read as a figure. A bad figure
// must never end a recording, so it is written as 0 and noted once.
double number(double x, const char* key, FigureNote* note) {
  if (std::isfinite(x)) return x;
  // exchange marks the note and tells whether it was marked before, so threads sharing a note
  // still log one line between them. Without a note or a log the 0 is written silently.
  if (note && note->log && !note->logged.exchange(true)) {
    note->log->line(std::string("a figure was not finite and was written as 0: ") + key);
  }
  return 0;
}

// dump() throws on invalid UTF-8 by default, so text from outside goes through lossy_utf8 first.
ordered_json text(std::string_view s) { return lossy_utf8(s); }

// A missing key and an explicit null both give an empty optional; any other type is an error, so
// the number 5 under micUid is refused with a message naming key and type. An empty string counts
// as a value.
std::expected<std::optional<std::string>, std::string> optional_text(const ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return std::unexpected(std::string("`") + key + "` must be a string or null, not " + it->type_name());
  return std::optional<std::string>(it->get<std::string>());
}

// A missing key means true, so a request must say false to leave a source out. Unlike in
// optional_text, null is an error here.
std::expected<bool, std::string> flag(const ordered_json& payload, const char* key) {
  const auto it = payload.find(key);
  if (it == payload.end()) return true;
  if (!it->is_boolean()) return std::unexpected(std::string("`") + key + "` must be a boolean, not " + it->type_name());
  return it->get<bool>();
}

}  // namespace

std::expected<StartRequest, std::string> start_request_from_json(const ordered_json& payload) {
  // Checked first, since the lookups below expect an object; an array gives "expected an object,
  // not array".
  if (!payload.is_object()) return std::unexpected(std::string("expected an object, not ") + payload.type_name());
  StartRequest r;
  auto meeting = optional_text(payload, "meetingId");
  if (!meeting) return std::unexpected(meeting.error());
  auto source = optional_text(payload, "sourceId");
  if (!source) return std::unexpected(source.error());
  auto microphone = flag(payload, "microphone");
  if (!microphone) return std::unexpected(microphone.error());
  auto system = flag(payload, "system");
  if (!system) return std::unexpected(system.error());
  auto mic_uid = optional_text(payload, "micUid");
  if (!mic_uid) return std::unexpected(mic_uid.error());
  auto output_uid = optional_text(payload, "outputUid");
  if (!output_uid) return std::unexpected(output_uid.error());
  // The values move into the request only when all six have passed.
  r.meeting_id = std::move(*meeting);
  r.source_id = std::move(*source);
  r.microphone = *microphone;
  r.system = *system;
  r.mic_uid = std::move(*mic_uid);
  r.output_uid = std::move(*output_uid);
  return r;
}

// Copies what the mixer measured. Fields it does not know, such as the wall-clock time, pauses,
// stalls and restarts, keep the values already in the report.
void apply_finish_summary(RecordingReport& report, const FinishSummary& s) {
  report.path = s.path;
  report.file_duration_sec = s.file_secs;
  report.lost_sec = s.lost_secs;
  report.bytes = s.bytes;
  report.gaps = s.gaps;
  report.longest_gap_sec = s.longest_gap_secs;
  report.mic_sec = s.mic_secs;
  report.sys_sec = s.sys_secs;
  report.mic_buffers = s.mic_chunks;
  report.sys_buffers = s.sys_chunks;
  report.mic_mean_db = static_cast<double>(s.mic_mean_db);
  report.mic_peak_db = static_cast<double>(s.mic_peak_db);
  report.sys_mean_db = static_cast<double>(s.sys_mean_db);
  report.sys_peak_db = static_cast<double>(s.sys_peak_db);
}

// Absent ids are left out rather than written as null; start_request_from_json reads both the same
// way, so the result can be read back.
ordered_json to_json(const StartRequest& r) {
  ordered_json j = ordered_json::object();
  if (r.meeting_id) j["meetingId"] = text(*r.meeting_id);
  if (r.source_id) j["sourceId"] = text(*r.source_id);
  j["microphone"] = r.microphone;
  j["system"] = r.system;
  if (r.mic_uid) j["micUid"] = text(*r.mic_uid);
  if (r.output_uid) j["outputUid"] = text(*r.output_uid);
  return j;
}

ordered_json to_json(const DevicesInUse& r) {
  ordered_json j = ordered_json::object();
  j["mic"] = text(r.mic);
  j["output"] = text(r.output);
  j["micFellBack"] = r.mic_fell_back;
  j["outputFellBack"] = r.output_fell_back;
  return j;
}

ordered_json to_json(const CaptureStarted& r) {
  ordered_json j = ordered_json::object();
  j["path"] = path_text(r.path);
  j["devices"] = to_json(r.devices);
  j["microphone"] = r.microphone;
  j["system"] = r.system;
  return j;
}

ordered_json to_json(const SourceLiveness& r) {
  ordered_json j = ordered_json::object();
  j["mic"] = r.mic;
  j["sys"] = r.sys;
  j["micLive"] = r.mic_live;
  j["sysLive"] = r.sys_live;
  j["micSilent"] = r.mic_silent;
  j["sysSilent"] = r.sys_silent;
  j["micFaint"] = r.mic_faint;
  return j;
}

ordered_json to_json(const CaptureStatus& r, FigureNote* note) {
  // The caller's note wins over the record's own. Both may be null, and bad figures then become 0
  // without a log line.
  if (!note) note = r.figure_note.get();
  ordered_json j = ordered_json::object();
  j["recording"] = r.recording;
  j["paused"] = r.paused;
  j["elapsedSec"] = number(r.elapsed_sec, "elapsedSec", note);
  j["writtenSec"] = number(r.written_sec, "writtenSec", note);
  j["level"] = number(r.level, "level", note);
  j["stalled"] = r.stalled;
  j["recovering"] = r.recovering;
  j["pendingStop"] = r.pending_stop;
  j["sources"] = to_json(r.sources);
  j["devices"] = to_json(r.devices);
  // The meeting, start time and path appear only when set, so a reader has to expect these keys to
  // be missing.
  if (r.meeting_id) j["meetingId"] = text(*r.meeting_id);
  if (r.started_at) j["startedAt"] = *r.started_at;
  if (r.path) j["path"] = path_text(*r.path);
  return j;
}

ordered_json to_json(const RecordingReport& r, FigureNote* note) {
  // One note is shared by the figures below, so several bad ones give a single line, naming the
  // first.
  if (!note) note = r.figure_note.get();
  ordered_json j = ordered_json::object();
  j["path"] = path_text(r.path);
  j["fileDurationSec"] = number(r.file_duration_sec, "fileDurationSec", note);
  j["wallClockSec"] = number(r.wall_clock_sec, "wallClockSec", note);
  j["pausedSec"] = number(r.paused_sec, "pausedSec", note);
  j["pauses"] = r.pauses;
  j["lostSec"] = number(r.lost_sec, "lostSec", note);
  j["bytes"] = r.bytes;
  j["stalls"] = r.stalls;
  j["restarts"] = r.restarts;
  j["restartsRecovered"] = r.restarts_recovered;
  j["gaps"] = r.gaps;
  j["longestGapSec"] = number(r.longest_gap_sec, "longestGapSec", note);
  j["micSec"] = number(r.mic_sec, "micSec", note);
  j["sysSec"] = number(r.sys_sec, "sysSec", note);
  j["deviceChanges"] = r.device_changes;
  j["lastRestartError"] = text(r.last_restart_error);
  j["mime"] = std::string(RecordingReport::mime);
  j["micBuffers"] = r.mic_buffers;
  j["sysBuffers"] = r.sys_buffers;
  j["micMeanDb"] = number(r.mic_mean_db, "micMeanDb", note);
  j["micPeakDb"] = number(r.mic_peak_db, "micPeakDb", note);
  j["sysMeanDb"] = number(r.sys_mean_db, "sysMeanDb", note);
  j["sysPeakDb"] = number(r.sys_peak_db, "sysPeakDb", note);
  j["source"] = text(r.source);
  j["microphone"] = r.microphone;
  j["system"] = r.system;
  return j;
}

ordered_json to_json(const CaptureSource& r) {
  ordered_json j = ordered_json::object();
  j["id"] = text(r.id);
  j["name"] = text(r.name);
  j["meetingApp"] = r.meeting_app;
  j["active"] = r.active;
  j["inCall"] = r.in_call;
  j["micOpen"] = r.mic_open;
  return j;
}

ordered_json to_json(const AudioDevice& r) {
  ordered_json j = ordered_json::object();
  j["uid"] = text(r.uid);
  j["name"] = text(r.name);
  return j;
}

ordered_json to_json(const DeviceLists& r) {
  ordered_json j = ordered_json::object();
  // Set as an array before the loop, so an empty list is written as [] and not left out.
  j["inputs"] = ordered_json::array();
  for (const auto& d : r.inputs) j["inputs"].push_back(to_json(d));
  j["outputs"] = ordered_json::array();
  for (const auto& d : r.outputs) j["outputs"].push_back(to_json(d));
  return j;
}

}  // namespace capture
