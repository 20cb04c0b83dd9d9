/*
 * Converts between JSON and the plain records of the upload calls. The request readers take JSON
 * that is already parsed, while the readers of service answers first run the body through
 * parse_service_json with the secrets. Both then open the value against a table of field names and
 * fetch each field by its position there. The first field that fails ends the read, so a caller
 * gets a complete record or an error text. In the other direction a result becomes a JSON object,
 * which the write functions dump as text.
 */
#include "upload/records.hpp"

#include <array>

namespace ulvo::upload {

namespace {

// Propagates the first failure of a field read.
#define ULVO_READ(target, expr)                                   \
  do {                                                            \
    auto read_value = (expr);                                     \
    if (!read_value) return std::unexpected(read_value.error()); \
    target = std::move(*read_value);                              \
  } while (false)

// The readers fetch fields by index into these tables, so the order here must match their numbers:
// 2 is recordingId in both request tables. A name inserted in the middle shifts every later index.
constexpr std::array<std::string_view, 5> live_fields{"apiBase", "token", "recordingId", "path", "lang"};
constexpr std::array<std::string_view, 10> upload_fields{"apiBase",       "token", "recordingId", "path",
                                                         "durationSec",   "wallClockSec",
                                                         "interruptions", "mime",  "client",      "lang"};
constexpr std::array<std::string_view, 2> held_fields{"held", "max"};
constexpr std::array<std::string_view, 3> stream_fields{"stream", "chunks", "reach"};
constexpr std::array<std::string_view, 2> answer_fields{"status", "error"};
constexpr std::array<std::string_view, 4> begun_fields{"uploadId", "partSize", "totalParts", "have"};

// Reads one element of the `held` list. A null list pointer leaves chunks empty, and reach has 0
// as its fallback.
std::expected<HeldStream, std::string> read_held_stream(const Json& value) {
  auto fields = RecordFields::open(value, "HeldStream", stream_fields, 1);
  if (!fields) return std::unexpected(fields.error());
  HeldStream out;
  ULVO_READ(out.stream, fields->u32(0));
  const Json* chunks = nullptr;
  ULVO_READ(chunks, fields->list(1, false));
  if (chunks) {
    for (std::size_t i = 0; i < chunks->size(); ++i) {
      std::uint64_t size = 0;
      // The index in the message counts from 0, so a bad third size is reported as "element 2 of"
      // the field.
      ULVO_READ(size, read_u64((*chunks)[i], "element " + std::to_string(i) + " of " + fields->where(1)));
      out.chunks.push_back(size);
    }
  }
  ULVO_READ(out.reach, fields->u64_or(2, 0));
  return out;
}

// -1 writes everything on one line, false leaves non-ASCII characters as UTF-8, and the replace
// handler puts U+FFFD for invalid bytes, where the default handler would throw.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::expected<LiveRequest, std::string> read_live_request(const Json& req) {
  auto fields = RecordFields::open(req, "LiveRequest", live_fields, live_fields.size());
  if (!fields) return std::unexpected(fields.error());
  LiveRequest out;
  ULVO_READ(out.api_base, fields->text(0));
  ULVO_READ(out.token, fields->text(1));
  ULVO_READ(out.recording_id, fields->text(2));
  ULVO_READ(out.path, fields->text(3));
  ULVO_READ(out.lang, fields->optional_text(4));
  return out;
}

// The field reads run in table order, so when both token and client fail to read, the error
// returned is the one for token.
std::expected<UploadRequest, std::string> read_upload_request(const Json& req) {
  auto fields = RecordFields::open(req, "UploadRequest", upload_fields, upload_fields.size());
  if (!fields) return std::unexpected(fields.error());
  UploadRequest out;
  ULVO_READ(out.api_base, fields->text(0));
  ULVO_READ(out.token, fields->text(1));
  ULVO_READ(out.recording_id, fields->text(2));
  ULVO_READ(out.path, fields->text(3));
  ULVO_READ(out.duration_sec, fields->optional_f64(4));
  ULVO_READ(out.wall_clock_sec, fields->optional_f64(5));
  ULVO_READ(out.interruptions, fields->i64(6));
  ULVO_READ(out.mime, fields->optional_text(7));
  ULVO_READ(out.client, fields->text(8));
  ULVO_READ(out.lang, fields->optional_text(9));
  return out;
}

std::expected<Held, std::string> read_held(std::string_view body, const Secrets& secrets) {
  auto json = parse_service_json(body, secrets);
  if (!json) return std::unexpected(json.error());
  auto fields = RecordFields::open(*json, "Held", held_fields, 0);
  if (!fields) return std::unexpected(fields.error());
  Held out;
  const Json* streams = nullptr;
  ULVO_READ(streams, fields->list(0, false));
  // A null pointer here is a successful read without a list, so held stays empty instead of the
  // answer being refused.
  if (streams) {
    for (const Json& entry : *streams) {
      HeldStream stream;
      // One unreadable stream rejects the whole answer, including the streams read before it.
      ULVO_READ(stream, read_held_stream(entry));
      out.held.push_back(std::move(stream));
    }
  }
  ULVO_READ(out.max, fields->u64_or(1, 0));
  return out;
}

// Both fields are optional, so a successful read may carry neither a status nor an error; test
// each before using it.
std::expected<Answer, std::string> read_answer(std::string_view body, const Secrets& secrets) {
  auto json = parse_service_json(body, secrets);
  if (!json) return std::unexpected(json.error());
  auto fields = RecordFields::open(*json, "Answer", answer_fields, answer_fields.size());
  if (!fields) return std::unexpected(fields.error());
  Answer out;
  ULVO_READ(out.status, fields->optional_text(0));
  ULVO_READ(out.error, fields->optional_text(1));
  return out;
}

std::expected<Begun, std::string> read_begun(std::string_view body, const Secrets& secrets) {
  auto json = parse_service_json(body, secrets);
  if (!json) return std::unexpected(json.error());
  auto fields = RecordFields::open(*json, "Begun", begun_fields, begun_fields.size());
  if (!fields) return std::unexpected(fields.error());
  Begun out;
  ULVO_READ(out.upload_id, fields->text(0));
  ULVO_READ(out.part_size, fields->u64(1));
  ULVO_READ(out.total_parts, fields->optional_u32(2));
  const Json* have = nullptr;
  // With true the list is required: the loop below dereferences `have` without the null test that
  // the optional lists get.
  ULVO_READ(have, fields->list(3, true));
  for (std::size_t i = 0; i < have->size(); ++i) {
    std::uint32_t part = 0;
    ULVO_READ(part, read_u32((*have)[i], "element " + std::to_string(i) + " of " + fields->where(3)));
    // Order and duplicates stay as the body has them.
    out.have.push_back(part);
  }
  return out;
}

// bytes is written even when 0, the other two only when set: 10 bytes with status "ok" and no
// error give {"bytes":10,"status":"ok"}.
Json upload_result_json(const UploadResult& result) {
  Json out = Json::object();
  out["bytes"] = result.bytes;
  if (result.status) out["status"] = *result.status;
  if (result.error) out["error"] = *result.error;
  return out;
}

std::string write_upload_result(const UploadResult& result) { return dump(upload_result_json(result)); }

Json live_result_json(const LiveResult& result) {
  Json out = Json::object();
  out["sent"] = result.sent;
  out["held"] = result.held;
  out["before"] = result.before;
  out["reach"] = result.reach;
  // The key is written in both cases, unlike status and error in the upload result, so a run
  // without a failure carries "failed":null.
  out["failed"] = result.failed ? Json(*result.failed) : Json(nullptr);
  return out;
}

std::string write_live_result(const LiveResult& result) { return dump(live_result_json(result)); }

#undef ULVO_READ

}  // namespace ulvo::upload
