/*
 * Keeps meetings, their public links and the calls on their people in memory and answers each call
 * with a status and a body. A request target is first turned into a route name and an id, and
 * serve takes that name to a handler; for a call on one meeting it first checks existence,
 * visibility, deletion and, where the route table asks for it, ownership. The handlers read and
 * change the meeting's JSON record, from which the answers are made. The control calls seed and
 * patch the same records without those checks. Nothing here takes a lock, so callers have to keep
 * calls from overlapping.
 */
#include "upload/testing/fake_meetings.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <numbers>
#include <span>

#include "upload/testing/fake_search.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

// The store's routes. A new route is a row here and a handler in FakeMeetings::serve.
constexpr std::string_view meetings_path = "/v1/recordings";
// Only paths below an id are in route_rows for this collection; the bare path is a fixed row.
constexpr std::string_view people_path = "/v1/people";
// One route under a collection. A request belongs to a row when collection, of_id and action
// agree, and the method then picks among the rows that share a path, as the three link rows do.
struct RouteRow {
  std::string_view collection;  // meetings_path or people_path
  std::string_view name;
  std::string_view method;
  bool of_id;               // {collection}/{id}...; false: the collection itself
  std::string_view action;  // the segment after the id; empty: the id's own path
  bool owner_only;          // a member of the owner's team who sees the meeting is refused with 403
};
// Names have to be unique, since row_named returns the first match. A row of meetings_path with an
// id also needs an entry of the same name in the handler map of serve, or its requests end in a
// 404.
constexpr RouteRow route_rows[] = {
    {meetings_path, "recordings-create", "POST", false, "", false},
    {meetings_path, "recordings", "GET", false, "", false},
    {meetings_path, "recording", "GET", true, "", false},
    {meetings_path, "recording-patch", "PATCH", true, "", true},
    {meetings_path, "recording-delete", "DELETE", true, "", true},
    {meetings_path, "recording-mark", "POST", true, "recording", true},
    {meetings_path, "process", "POST", true, "process", true},
    {meetings_path, "lost", "POST", true, "lost", true},
    {meetings_path, "segments", "GET", true, "segments", false},
    {meetings_path, "speakers", "PUT", true, "speakers", true},
    {meetings_path, "link-make", "POST", true, "link", true},
    {meetings_path, "link-level", "PATCH", true, "link", true},
    {meetings_path, "link-stop", "DELETE", true, "link", true},
    // The account's own people: no meeting stands behind them.
    {people_path, "person", "GET", true, "", false},
    {people_path, "person-rename", "PATCH", true, "", false},
    {people_path, "person-merge", "POST", true, "merge", false},
    {people_path, "person-unmerge", "POST", true, "unmerge", false},
};
// The store's calls outside /v1/recordings: the account's people and the search over its meetings.
constexpr FixedRoute fixed_rows[] = {
    {"people", "GET", "/v1/people"},
    {"search", "GET", "/v1/search"},
};
// The playback file, /media/{id}.wav?sig=S: fetched by the page's audio element, so without a bearer.
constexpr std::string_view media_route = "media";
constexpr std::string_view media_prefix = "/media/";
constexpr std::string_view media_suffix = ".wav";
// The page a public link opens, /s/{slug}: anyone with the address may read it, so it takes no bearer.
constexpr std::string_view link_open_route = "link-open";
constexpr std::string_view link_prefix = "/s/";
constexpr std::size_t link_slug_length = 16;  // when the test asks for no length of its own
// Used both for the shortest length a test may ask for and for the slug made from it, so that the
// shortest accepted length can be met exactly.
constexpr std::size_t min_link_slug_length = 8;
constexpr std::size_t link_token_length = 32;

// Gives null for a name outside route_rows, which includes the fixed rows, the playback file and
// the public link; a caller has to deal with those first.
const RouteRow* row_named(std::string_view name) {
  auto it = std::find_if(std::begin(route_rows), std::end(route_rows),
                         [&](const RouteRow& row) { return row.name == name; });
  return it == std::end(route_rows) ? nullptr : &*it;
}

// The JSON types a member may have. A new kind needs a case in fits, which tests it, and one in
// phrase, which words the refusal.
enum class Kind { Text, TextOrNull, List, ObjectOrNull, Flag, Count, Number, NumberOrNull, Texts, Segments };
struct Member {
  const char* name;
  Kind kind;
};

// What a creation takes from its body; any other member stays in the body text alone.
constexpr Member created_members[] = {
    {"startedAt", Kind::TextOrNull},       {"notes", Kind::Text},         {"notesTimeline", Kind::List},
    {"invite", Kind::ObjectOrNull},        {"event", Kind::ObjectOrNull}, {"keepPrivate", Kind::Flag},
    {"autoTitle", Kind::TextOrNull},       {"surface", Kind::TextOrNull}, {"title", Kind::Text},
    {"startedAtSource", Kind::TextOrNull}, {"visibility", Kind::Text},
};
// What a PATCH may change: the title from the meeting screen, the rest from the Record screen and the upload
// queue. A client sending anything else has a mistake the service would refuse too.
constexpr Member patched_members[] = {
    {"notes", Kind::Text},         {"notesTimeline", Kind::List}, {"invite", Kind::ObjectOrNull},
    {"event", Kind::ObjectOrNull}, {"title", Kind::Text},         {"visibility", Kind::Text},
};
// The members the service sets itself, which a seed gives to stand for what the service did.
constexpr Member service_members[] = {
    {"status", Kind::Text}, {"audioBytes", Kind::Count}, {"retryable", Kind::Flag}, {"error", Kind::TextOrNull}};
// The rest of what the meeting screens read, as the service makes it; a seed gives them, typed, so that a
// fixture's mistake shows at the seed and not as an odd page.
constexpr Member record_members[] = {
    {"durationSec", Kind::Number},   {"wallClockSec", Kind::Number},    {"announced", Kind::Flag},
    {"fragment", Kind::TextOrNull},  {"failureKind", Kind::TextOrNull}, {"lost", Kind::Flag},
    {"link", Kind::ObjectOrNull},    {"published", Kind::Flag},         {"origin", Kind::Text},
    {"sourceName", Kind::Text},      {"speakers", Kind::List},          {"voices", Kind::Count},
    {"summary", Kind::Text},         {"transcript", Kind::Text},        {"invitees", Kind::Texts},
    {"interruptions", Kind::Count},  {"audioUrl", Kind::Text},          {"segments", Kind::Segments},
};
// What the control knows of a meeting beyond what the service answers.
constexpr Member control_members[] = {
    {"owner", Kind::Text},           {"deleted", Kind::Flag}, {"audioSeconds", Kind::NumberOrNull},
    {"bodyText", Kind::TextOrNull}, {"patches", Kind::Texts},
};

// True when the member is there and passes the given type test, so one call covers both a missing
// and a mistyped member.
bool has(const OrderedJson& object, const char* member, bool (OrderedJson::*is)() const noexcept) {
  auto it = object.find(member);
  return it != object.end() && ((*it).*is)();
}

// The timed transcript: [{i, start, speaker, words: [{t, s}]}], which the segments route serves as seeded.
bool are_segments(const OrderedJson& value) {
  auto is_word = [](const OrderedJson& word) {
    return word.is_object() && has(word, "t", &OrderedJson::is_string) && has(word, "s", &OrderedJson::is_number);
  };
  auto is_segment = [&](const OrderedJson& segment) {
    // The order matters: words is proved to be there and a list before it is indexed, since
    // indexing a const object with a missing key is undefined.
    return segment.is_object() && has(segment, "i", &OrderedJson::is_number_unsigned) &&
           has(segment, "start", &OrderedJson::is_number) && has(segment, "speaker", &OrderedJson::is_string) &&
           has(segment, "words", &OrderedJson::is_array) &&
           std::all_of(segment["words"].begin(), segment["words"].end(), is_word);
  };
  // An empty list passes, as does a segment with an empty list of words.
  return value.is_array() && std::all_of(value.begin(), value.end(), is_segment);
}

bool fits(Kind kind, const OrderedJson& value) {
  switch (kind) {
    case Kind::Text: return value.is_string();
    case Kind::TextOrNull: return value.is_string() || value.is_null();
    case Kind::List: return value.is_array();
    case Kind::ObjectOrNull: return value.is_object() || value.is_null();
    case Kind::Flag: return value.is_boolean();
    // The parser stores 3 as unsigned, -3 as signed and 3.0 as a float, so of these only 3 passes
    // as a count.
    case Kind::Count: return value.is_number_unsigned();
    case Kind::Number: return value.is_number();
    case Kind::NumberOrNull: return value.is_number() || value.is_null();
    case Kind::Texts:
      return value.is_array() && std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); });
    case Kind::Segments: return are_segments(value);
  }
  return false;
}

// Gives the end of a sentence that misfit begins with the member's name, as in "notes must be a
// text".
const char* phrase(Kind kind) {
  switch (kind) {
    case Kind::Text: return "a text";
    case Kind::TextOrNull: return "a text or null";
    case Kind::List: return "a list";
    case Kind::ObjectOrNull: return "an object or null";
    case Kind::Flag: return "true or false";
    case Kind::Count: return "a whole number of 0 or more";
    case Kind::Number: return "a number";
    case Kind::NumberOrNull: return "a number or null";
    case Kind::Texts: return "a list of texts";
    case Kind::Segments: return "a list of {i, start, speaker, words: [{t, s}]}";
  }
  return "";
}

// Searches the tables in the order given and returns null when none names the member. The pointer
// leads into a constant table, so it stays valid after the call.
const Member* member_named(std::string_view name, std::initializer_list<std::span<const Member>> tables) {
  for (std::span<const Member> table : tables) {
    for (const Member& member : table) {
      if (name == member.name) return &member;
    }
  }
  return nullptr;
}

// The first member of `given`, in its order, that one of the tables names with another type. With
// `null_leaves_out`, null passes: the control takes it as the member left out.
std::optional<std::string> misfit(const OrderedJson& given, std::initializer_list<std::span<const Member>> tables,
                                  bool null_leaves_out = false) {
  // A member that no table names passes here; a caller that wants unknown members refused has to
  // test for them itself, as patch does.
  for (const auto& [key, value] : given.items()) {
    const Member* member = member_named(key, tables);
    if (null_leaves_out && value.is_null()) continue;
    if (member && !fits(member->kind, value)) return key + " must be " + phrase(member->kind);
  }
  return std::nullopt;
}

// What a seed or a control patch may give: the control's own fields typed strictly, any other member typed where
// the tables name it, or null.
std::optional<std::string> control_misfit(const OrderedJson& given) {
  // The control's own fields come first and without the allowance for null, so an owner of null is
  // refused here. A null audioSeconds or bodyText still passes, since their kinds include null.
  if (auto why = misfit(given, {control_members})) return why;
  if (given.contains("audioSeconds") && given["audioSeconds"].is_number()) {
    double seconds = given["audioSeconds"].get<double>();
    // The range also bounds the playback file made from the value: 600 seconds come to 44 + 600 *
    // 8000 * 2 = 9,600,044 bytes.
    if (!(seconds >= 1 && seconds <= 600)) return std::string("audioSeconds must be from 1 to 600");
  }
  return misfit(given, {created_members, service_members, record_members}, true);
}

// Wraps the reason in an object with the one member error, the form that the constant answers
// below have as well.
MeetingAnswer refusal(int status, const std::string& why) { return {status, OrderedJson{{"error", why}}.dump()}; }
// Used for a meeting that does not exist and for one the caller may not see, so that both answers
// are the same to the byte.
const MeetingAnswer not_found{404, R"({"error":"not found"})"};
const MeetingAnswer gone{410, R"({"error":"gone"})"};
const MeetingAnswer not_the_owner{403, R"({"error":"only the owner may change this recording"})"};
const MeetingAnswer done{200, "{}"};
constexpr const char* json_type_needed = "the body must be sent as application/json";
constexpr std::size_t max_title_code_points = 80;
constexpr std::size_t max_speaker_name_code_points = 60;

// "speaker_" and the number the service gave the voice.
bool is_speaker_label(std::string_view label) {
  constexpr std::string_view prefix = "speaker_";
  // The size test is needed because all_of is true for an empty range: without it the bare prefix
  // would pass. speaker_0 and speaker_12 are labels, speaker_1a is not.
  if (!label.starts_with(prefix) || label.size() == prefix.size()) return false;
  return std::all_of(label.begin() + prefix.size(), label.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// No value means text that is not JSON. A body of null does parse, so callers still test for an
// object or a list.
std::optional<OrderedJson> parse_json(const std::string& body) {
  try {
    return OrderedJson::parse(body);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

// A new meeting as the service starts it; title and visibility join only once they are set.
OrderedJson fresh_record(const std::string& id) {
  // The id has to be a text in every record, as find reads it without a test. The object is
  // ordered, so this is also the order in which the members are answered.
  return OrderedJson{{"id", id},
                     {"status", "created"},
                     {"audioBytes", 0},
                     {"retryable", false},
                     {"error", nullptr},
                     {"startedAt", nullptr},
                     {"notes", ""},
                     {"notesTimeline", OrderedJson::array()},
                     {"invite", nullptr},
                     {"event", nullptr},
                     {"keepPrivate", false},
                     {"autoTitle", nullptr},
                     {"startedAtSource", nullptr},
                     {"surface", nullptr}};
}

// An escaped UTF-16 surrogate (D800 to DFFF) that is not one half of a pair: a text no service can store. Read
// on the raw body, since whether a JSON parser lets it through is the parser's choice.
bool holds_lone_surrogate(std::string_view body) {
  // Gives the 16-bit value of the escape of four hex digits that starts at i, or none when
  // something else stands there or the text ends too early.
  auto escape_at = [&](std::size_t i) -> std::optional<unsigned> {
    if (i + 6 > body.size() || body[i] != '\\' || body[i + 1] != 'u') return std::nullopt;
    unsigned value = 0;
    for (std::size_t k = i + 2; k < i + 6; ++k) {
      char c = static_cast<char>(std::tolower(static_cast<unsigned char>(body[k])));
      if (c >= '0' && c <= '9') {
        value = value * 16 + static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        value = value * 16 + static_cast<unsigned>(c - 'a' + 10);
      } else {
        return std::nullopt;
      }
    }
    return value;
  };
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') continue;
    std::optional<unsigned> unit = escape_at(i);
    if (!unit) {
      // Without this step, an escaped backslash followed by the plain letters ud800 would be
      // misread as a surrogate escape that starts at the second backslash.
      ++i;  // an escape of one character, "\\" included, so that the next backslash starts its own
      continue;
    }
    // A low half that belongs to a pair is consumed together with its high half below, so one met
    // here has no partner.
    if (*unit >= 0xDC00 && *unit <= 0xDFFF) return true;
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      // The partner has to follow at once, six characters on; plain text or another escape in
      // between leaves the high half alone.
      std::optional<unsigned> next = escape_at(i + 6);
      if (!next || *next < 0xDC00 || *next > 0xDFFF) return true;
      // Skips the low half as well: 6 here, 5 below and 1 from the loop make the 12 characters of
      // a pair.
      i += 6;
    }
    // Five and not six, because the loop's own step adds the last one.
    i += 5;
  }
  return false;
}

// Code points of valid UTF-8, as a parsed JSON text always is.
std::size_t code_points(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Milliseconds since 1970 of an ISO 8601 time as the service writes it: YYYY-MM-DDTHH:MM[:SS[.fraction]] and
// Z or an offset; none for anything else.
std::optional<long long> iso_millis(std::string_view t) {
  // Reads exactly n digits at a fixed place, and gives none when a character is no digit or the
  // text is too short.
  auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
    if (at + n > t.size()) return std::nullopt;
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
      if (t[i] < '0' || t[i] > '9') return std::nullopt;
      value = value * 10 + (t[i] - '0');
    }
    return value;
  };
  auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2), minute = number(14, 2);
  // The separators can be indexed because the numbers are tested first: a minute read from places
  // 14 and 15 proves that the text has at least 16 characters.
  if (!year || !month || !day || !hour || !minute || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':') {
    return std::nullopt;
  }
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59) return std::nullopt;
  std::size_t at = 16;
  int second = 0;
  double fraction = 0;
  if (at < t.size() && t[at] == ':') {
    auto s = number(at + 1, 2);
    // A second of 60 is let through, as ISO 8601 allows one for a leap second; the sum below then
    // counts it as the first second of the next minute.
    if (!s || *s > 60) return std::nullopt;
    second = *s;
    at += 3;
    if (at < t.size() && t[at] == '.') {
      std::size_t start = ++at;
      double scale = 0.1;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') {
        // Each digit weighs a tenth of the one before it: .25 adds 2 * 0.1 and then 5 * 0.01.
        fraction += (t[at++] - '0') * scale;
        scale /= 10;
      }
      // A point with no digit after it is refused.
      if (at == start) return std::nullopt;
    }
  }
  long long offset_min = 0;
  if (at < t.size() && t[at] == 'Z') {
    ++at;
  } else if (at < t.size() && (t[at] == '+' || t[at] == '-')) {
    auto oh = number(at + 1, 2), om = number(at + 4, 2);
    // The colon is looked at only after the two minute digits behind it were read, so its place
    // lies within the text.
    if (!oh || !om || t[at + 3] != ':') return std::nullopt;
    // The whole offset takes the sign, minutes included: -02:30 is -150 minutes.
    offset_min = (t[at] == '-' ? -1 : 1) * (*oh * 60LL + *om);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything left after the zone refuses the whole time, so a valid time with trailing text does
  // not pass.
  if (at != t.size()) return std::nullopt;
  // Days from the civil date, after Howard Hinnant's algorithm.
  int y = *year - (*month <= 2 ? 1 : 0);
  // Years are counted from March, so January and February belong to the year before; for year 0
  // that makes y negative, and the 399 turns the division into rounding down.
  int era = (y >= 0 ? y : y - 399) / 400;
  int yoe = y - era * 400;
  // Months run from March as 0 to February as 11, which puts a leap day at the end of the counted
  // year, where it shifts no other day.
  int doy = (153 * (*month + (*month > 2 ? -3 : 9)) + 2) / 5 + *day - 1;
  int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1970-01-01, y is 1969, era 4, yoe 369, doy 306 and doe 369 * 365 + 92 - 3 + 306 = 135080,
  // so days is 584388 + 135080 - 719468 = 0.
  long long days = era * 146097LL + doe - 719468;
  // The offset is taken away to reach UTC: 12:00+02:00 is 10:00Z. Times written with different
  // offsets can thus be compared as plain numbers.
  long long seconds = days * 86400 + *hour * 3600LL + *minute * 60LL + second - offset_min * 60;
  return seconds * 1000 + static_cast<long long>(fraction * 1000);
}

// Each digit carries four random bits. The standard leaves open how the distribution uses the
// generator, so a test should not expect the same text from one seed under every standard library.
std::string random_hex(std::mt19937_64& random, std::size_t digits) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  std::uniform_int_distribution<int> pick(0, 15);
  for (std::size_t i = 0; i < digits; ++i) out.push_back(hex[pick(random)]);
  return out;
}

std::string random_base36(std::mt19937_64& random, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out;
  std::uniform_int_distribution<int> pick(0, 35);
  for (std::size_t i = 0; i < length; ++i) out.push_back(digits[pick(random)]);
  return out;
}

// A service text inside the link's page: the page shows it, never runs it.
std::string html_text(std::string_view text) {
  // Works character by character on the input, so the ampersands that the replacements bring in
  // are not escaped a second time.
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Escapes the title itself but inserts the body as it is, so a caller has to run service texts in
// the body through html_text first.
MeetingAnswer html_page(int status, std::string_view title, std::string_view body) {
  return {status,
          "<!doctype html>\n<html><head><meta charset=\"utf-8\"><title>" + html_text(title) +
              "</title></head>\n<body>" + std::string(body) + "</body></html>\n",
          "text/html; charset=utf-8"};
}

// What a link answers: the address, the openings, the level and the token, as the share sheet reads them.
OrderedJson link_answer(const OrderedJson& link) {
  // Works on a copy, so the held link keeps its createdAt, which links still reports.
  OrderedJson answer = link;
  answer.erase("createdAt");
  return OrderedJson{{"link", std::move(answer)}};
}

constexpr int tone_rate = 8000;
// Rounds to whole samples in one place, so that tone_wav and tone_wav_size agree for fractions of
// a second too.
std::uint32_t tone_samples(double seconds) { return static_cast<std::uint32_t>(std::llround(seconds * tone_rate)); }

}  // namespace

// Builds a complete mono WAV file holding a 440 Hz tone. Two seconds give 16000 samples, 32000
// bytes of data and a file of 32044 bytes.
std::string tone_wav(double seconds) {
  std::uint32_t samples = tone_samples(seconds);
  std::uint32_t data = samples * 2;
  std::string out;
  out.reserve(44 + data);
  // Writes the low byte first, the order WAV uses for its numbers, whatever the byte order of the
  // machine.
  auto put = [&](std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
  };
  out += "RIFF";
  // The size field leaves out the 8 bytes up to and including itself, so the header of 44 adds
  // only 36.
  put(36 + data, 4);
  out += "WAVEfmt ";
  put(16, 4);             // the format block's size
  put(1, 2);              // PCM
  put(1, 2);              // mono
  put(tone_rate, 4);
  put(tone_rate * 2, 4);  // bytes a second
  put(2, 2);              // bytes a frame
  put(16, 2);             // bits a sample
  out += "data";
  put(data, 4);
  // A tenth of full scale: audible in a test that listens, never loud.
  constexpr double amplitude = 3277;
  for (std::uint32_t n = 0; n < samples; ++n) {
    double value = amplitude * std::sin(2 * std::numbers::pi * 440.0 * n / tone_rate);
    // The sample passes through a signed and then an unsigned 16-bit type, so a negative value
    // keeps its two's complement bits: -1 is written as FF FF.
    put(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lround(value))), 2);
  }
  return out;
}

std::uint64_t tone_wav_size(double seconds) { return 44 + 2ull * tone_samples(seconds); }

// Gives empty text when the account has no team or the team has no text id; in_team_scope takes an
// empty team as belonging to none.
std::string team_of(const nlohmann::ordered_json& me) {
  if (!me.is_object()) return {};
  auto team = me.find("team");
  if (team == me.end() || !team->is_object()) return {};
  auto id = team->find("id");
  return id != team->end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Tries the playback file, the public link, the fixed paths and then the two collections. No value
// means that the path is not the store's; WrongMethod means that the path is known but not with
// this method, and the match is filled in that case too.
std::optional<RouteOutcome> route_meeting_request(std::string_view method, std::string_view target,
                                                  RouteMatch& out) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (path.starts_with(media_prefix)) {
    std::string_view file = path.substr(media_prefix.size());
    // A file name needs an id before its ending and may hold no plain slash. The test runs before
    // decoding, so an id that contains a slash can still be asked for in its encoded form.
    if (!file.ends_with(media_suffix) || file.size() == media_suffix.size() || file.find('/') != file.npos) {
      return std::nullopt;
    }
    RouteMatch match;
    if (!percent_decode(file.substr(0, file.size() - media_suffix.size()), match.id)) return std::nullopt;
    // Whether there was a question mark is kept apart from the query's text, so an empty query
    // differs from none.
    if (q != std::string_view::npos) {
      match.has_query = true;
      match.raw_query = std::string(target.substr(q + 1));
    }
    match.name = std::string(media_route);
    out = std::move(match);
    return method == "GET" || method == "HEAD" ? RouteOutcome::Found : RouteOutcome::WrongMethod;
  }
  if (path.starts_with(link_prefix)) {
    std::string_view slug = path.substr(link_prefix.size());
    RouteMatch match;
    // The bare prefix and a path with a further segment are no links, and neither is a slug that
    // does not decode.
    if (slug.empty() || slug.find('/') != slug.npos || !percent_decode(slug, match.id)) return std::nullopt;
    if (q != std::string_view::npos) {
      match.has_query = true;
      match.raw_query = std::string(target.substr(q + 1));
    }
    match.name = std::string(link_open_route);
    out = std::move(match);
    return method == "GET" ? RouteOutcome::Found : RouteOutcome::WrongMethod;
  }
  // Has to come before the collections: the bare people path has no row in route_rows and would
  // end below as a path the store does not know.
  if (std::optional<RouteOutcome> fixed = route_fixed(fixed_rows, method, target, out)) return fixed;
  auto under = [&](std::string_view collection) {
    // The slash test keeps longer words out: /v1/recordingsx starts with the collection's path but
    // does not lie under it.
    return path == collection || (path.starts_with(collection) && path[collection.size()] == '/');
  };
  std::string_view collection = under(meetings_path) ? meetings_path : under(people_path) ? people_path : "";
  if (collection.empty()) return std::nullopt;
  bool of_id = false;
  std::string_view segment, action;
  if (path != collection) {
    std::string_view rest = path.substr(collection.size() + 1);
    std::size_t slash = rest.find('/');
    segment = rest.substr(0, slash);
    // Everything after the second slash is the action, further slashes included. A path with more
    // segments therefore equals no row's action and is left to others.
    action = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // An empty id or a trailing slash has no route: /v1/recordings/ and /v1/recordings/a/ are both
    // left unanswered here.
    if (segment.empty() || (slash != std::string_view::npos && action.empty())) return std::nullopt;
    of_id = true;
  }
  const RouteRow* same_path = nullptr;
  const RouteRow* chosen = nullptr;
  // The method does not decide whether a row fits the path; same_path remembers that the path
  // exists, which later separates a wrong method from an unknown path.
  for (const RouteRow& row : route_rows) {
    if (row.collection != collection || row.of_id != of_id || row.action != action) continue;
    if (!same_path) same_path = &row;
    if (row.method == method) chosen = &row;
  }
  // The audio routes and any path the store has no route for are route_request's to answer.
  if (!same_path) return std::nullopt;
  RouteMatch match;
  if (of_id && !percent_decode(segment, match.id)) return std::nullopt;
  if (q != std::string_view::npos) {
    match.has_query = true;
    match.raw_query = std::string(target.substr(q + 1));
  }
  // With a wrong method the first row of the path lends its name: PUT on /v1/recordings/a is
  // WrongMethod under the name recording.
  match.name = std::string((chosen ? chosen : same_path)->name);
  out = std::move(match);
  return chosen ? RouteOutcome::Found : RouteOutcome::WrongMethod;
}

std::string meeting_owner_of(const nlohmann::ordered_json& user) {
  if (!user.is_object()) return {};
  auto id = user.find("id");
  return id != user.end() && id->is_string() ? id->get<std::string>() : std::string();
}

// Covers every name that route_meeting_request can put into a match: the two constants, the rows
// and the fixed rows. A route added elsewhere has to be added here as well.
bool is_meeting_route(std::string_view route) {
  return route == media_route || route == link_open_route || row_named(route) != nullptr ||
         names_fixed_route(fixed_rows, route);
}

std::size_t shortest_link_url(std::string_view origin) {
  return origin.size() + link_prefix.size() + min_link_slug_length;
}

// An empty user owns nothing, not even a meeting whose owner is empty too.
bool FakeMeetings::owns(const Meeting& meeting, const Viewer& viewer) {
  return !viewer.user.empty() && meeting.owner == viewer.user;
}

// A meeting is shared with the team only when its visibility is org and its owner is listed in the
// viewer's own team. A record without a visibility, or an owner whose team is not known, is not
// shared.
bool FakeMeetings::in_team_scope(const Meeting& meeting, const Viewer& viewer) {
  // Without this test a viewer without a team would match an owner listed with an empty one.
  if (viewer.team.empty()) return false;
  auto visibility = meeting.record.find("visibility");
  if (visibility == meeting.record.end() || *visibility != "org") return false;
  auto team = viewer.teams.find(meeting.owner);
  return team != viewer.teams.end() && team->second == viewer.team;
}

bool FakeMeetings::visible_to(const Meeting& meeting, const Viewer& viewer) {
  return owns(meeting, viewer) || in_team_scope(meeting, viewer);
}

// Makes what a viewer is told of a meeting, on a copy so that the record keeps every member. The
// segments are left out in both forms, as they have a route of their own.
OrderedJson FakeMeetings::answer_form(const Meeting& meeting, const Viewer& viewer, bool listed) {
  OrderedJson form = meeting.record;
  form.erase("segments");
  // A list is read for its rows; the texts are fetched with the one meeting the user opens.
  if (listed) {
    for (const char* detail : {"summary", "transcript", "notes"}) form.erase(detail);
  }
  // Worked out for each viewer: the same meeting says true to its owner and false to a member of
  // the team.
  form["mine"] = owns(meeting, viewer);
  // When a link was made is the settings' list of links to say, not the meeting's.
  if (auto link = form.find("link"); link != form.end() && link->is_object()) link->erase("createdAt");
  return form;
}

// Finds deleted meetings as well, so a caller has to look at the deleted flag itself; that is how
// a deleted id can be answered with 410 and not 404. Null means that the id was never held.
FakeMeetings::Meeting* FakeMeetings::find(std::string_view id) {
  auto it = std::find_if(meetings_.begin(), meetings_.end(),
                         [&](const Meeting& m) { return m.record.at("id").get_ref<const std::string&>() == id; });
  return it == meetings_.end() ? nullptr : &*it;
}

const FakeMeetings::Meeting* FakeMeetings::find(std::string_view id) const {
  // The cast only reuses the search above, which changes nothing, and the result is const again
  // for the caller.
  return const_cast<FakeMeetings*>(this)->find(id);
}

// Keeps ids unique: a meeting whose id is already held takes the old one's place, with nothing of
// the old one left, and a new id goes to the end. The order of meetings_ is thus the order in
// which ids first appeared.
FakeMeetings::Meeting& FakeMeetings::hold(Meeting meeting) {
  if (Meeting* held = find(meeting.record.at("id").get_ref<const std::string&>())) return *held = std::move(meeting);
  return meetings_.emplace_back(std::move(meeting));
}

MeetingAnswer FakeMeetings::serve(const MeetingCall& call) {
  // Handlers that work on one existing meeting. They run after the checks below, so they may rely
  // on a meeting that the caller may see and that is not deleted.
  static const std::map<std::string_view, OfId> of_id{
      {"recording", &FakeMeetings::read},
      {"recording-patch", &FakeMeetings::patch},
      {"recording-delete", &FakeMeetings::remove},
      {"recording-mark", &FakeMeetings::mark},
      {"process", &FakeMeetings::process},
      {"lost", &FakeMeetings::lost},
      {"segments", &FakeMeetings::segments},
      {"speakers", &FakeMeetings::speakers},
      {"link-make", &FakeMeetings::make_link},
      {"link-level", &FakeMeetings::set_link_level},
      {"link-stop", &FakeMeetings::stop_link},
  };
  // These routes name no single meeting or, for the playback file and the public link, are open
  // without a viewer, so they go past the checks further down.
  if (call.route == "recordings-create") return create(call);
  if (call.route == "recordings") return list(call);
  if (call.route == media_route) return media(call);
  if (call.route == link_open_route) return open_link(call);
  if (call.route == "people") return people(call);
  if (call.route == "search") return search(call);
  // The id of a people route is a person's, and looking it up among the meetings would give a
  // wrong 404.
  if (const RouteRow* row = row_named(call.route); row && row->collection == people_path) return person_route(call);
  auto handler = of_id.find(call.route);
  if (handler == of_id.end()) return refusal(404, "no such resource");
  Meeting* meeting = find(call.id);
  // A meeting the caller may not see is answered as none at all: its id tells a caller nothing.
  if (!meeting || !visible_to(*meeting, call.viewer)) return not_found;
  // Comes after the visibility test, so a caller who was not allowed to see the meeting gets 404
  // and does not learn that it was deleted.
  if (meeting->deleted) return gone;
  // row_named cannot give null here, provided that each name in the handler map is also in
  // route_rows. A member of the team who sees the meeting gets 403, since 404 would contradict
  // what the list shows.
  if (row_named(call.route)->owner_only && !owns(*meeting, call.viewer)) return not_the_owner;
  return (this->*handler->second)(call, *meeting);
}

// Lists the viewer's own meetings that have a link, newest meeting first; what the team shares is
// left out.
OrderedJson FakeMeetings::links(const Viewer& viewer) const {
  // A member that the record lacks is answered as null, so each entry has the same members.
  auto member = [](const OrderedJson& object, const char* key) { return object.value(key, OrderedJson()); };
  OrderedJson listed = OrderedJson::array();
  for (const Meeting* meeting : in_scope(viewer, false)) {
    auto link = meeting->record.find("link");
    if (link == meeting->record.end() || !link->is_object()) continue;
    listed.push_back(OrderedJson{{"id", meeting->record.at("id")},
                                 {"title", member(meeting->record, "title")},
                                 {"startedAt", member(meeting->record, "startedAt")},
                                 {"createdAt", member(*link, "createdAt")},
                                 {"opens", link->value("opens", OrderedJson(0))},
                                 {"token", member(*link, "token")}});
  }
  return listed;
}

// Decides whether audio for this id may be taken; no value means yes, an answer is the refusal to
// send. The open mode refuses only a deleted meeting, while the strict one also asks for a known,
// visible and owned one.
std::optional<MeetingAnswer> FakeMeetings::admit_audio(const std::string& id, const Viewer& viewer,
                                                        MeetingsMode mode) const {
  bool strict = mode == MeetingsMode::Strict;
  const Meeting* meeting = find(id);
  if (!meeting) {
    if (strict) return refusal(404, "no such recording");
    return std::nullopt;
  }
  // The open mode keeps the audio routes as they were for any caller; only a deletion is the service's word.
  if (strict && !visible_to(*meeting, viewer)) return not_found;
  if (meeting->deleted) return gone;
  if (strict && !owns(*meeting, viewer)) return not_the_owner;
  return std::nullopt;
}

// Notes audio that has been stored for a meeting and moves it to transcribing. An id not held yet
// gets a fresh record owned by the caller.
void FakeMeetings::audio_stored(const std::string& id, const std::string& caller, std::uint64_t bytes) {
  Meeting* meeting = find(id);
  if (!meeting) meeting = &hold({fresh_record(id), caller});
  // A report for someone else's meeting or a deleted one is dropped without an error, so it cannot
  // bring the meeting back or change its status.
  if (meeting->owner != caller || meeting->deleted) return;
  meeting->record["audioBytes"] = bytes;
  meeting->record["status"] = "transcribing";
}

// Gives either the viewer's own meetings or those shared with the team, without the deleted ones.
// The pointers lead into meetings_ and are meant for use within the same call.
std::vector<const FakeMeetings::Meeting*> FakeMeetings::in_scope(const Viewer& viewer, bool team) const {
  std::vector<const Meeting*> chosen;
  for (const Meeting& meeting : meetings_) {
    if (meeting.deleted) continue;
    if (team ? in_team_scope(meeting, viewer) : owns(meeting, viewer)) chosen.push_back(&meeting);
  }
  // Newest first; a time that cannot be read goes last, each kept in creation order.
  auto started = [](const Meeting* meeting) -> std::optional<long long> {
    auto at = meeting->record.find("startedAt");
    if (at == meeting->record.end() || !at->is_string()) return std::nullopt;
    return iso_millis(at->get_ref<const std::string&>());
  };
  std::stable_sort(chosen.begin(), chosen.end(), [&](const Meeting* a, const Meeting* b) {
    std::optional<long long> ta = started(a), tb = started(b);
    // Without a time on b, a goes first only if it has one; two meetings without a time are equal,
    // and the stable sort keeps their order. Returning true for both would break the ordering that
    // the sort relies on.
    if (!tb) return ta.has_value();
    return ta && *ta > *tb;
  });
  return chosen;
}

MeetingAnswer FakeMeetings::list(const MeetingCall& call) {
  // No query at all compares unequal and means the viewer's own meetings; any query other than
  // this exact text is refused, an empty one included.
  bool team_scope = call.query == "scope=org";
  if (call.query && !team_scope) return refusal(400, "the list takes no query but scope=org");
  OrderedJson rows = OrderedJson::array();
  for (const Meeting* meeting : in_scope(call.viewer, team_scope)) {
    rows.push_back(answer_form(*meeting, call.viewer, true));
  }
  return {200, OrderedJson{{"recordings", rows}}.dump()};
}

// Serves the tone for a seeded length to whoever has the signed address. No viewer is checked,
// since the signature stands in for one.
MeetingAnswer FakeMeetings::media(const MeetingCall& call) {
  const Meeting* meeting = find(call.id);
  if (!meeting || !meeting->audio_seconds.is_number()) return not_found;
  std::string sig;
  for (const auto& [key, value] : split_query(call.query.value_or(""))) {
    // A signature that does not decode is cleared, so a half decoded text is not compared. When
    // sig appears more than once, the last one counts.
    if (key == "sig" && !percent_decode(value, sig)) sig.clear();
  }
  if (sig.empty() || sig != meeting->media_sig) return refusal(403, "the address is not signed for this recording");
  if (meeting->deleted) return gone;
  return {200, tone_wav(meeting->audio_seconds.get<double>()), "audio/wav"};
}

MeetingAnswer FakeMeetings::create(const MeetingCall& call) {
  if (!call.json_body) return refusal(400, json_type_needed);
  std::optional<OrderedJson> given = parse_json(call.body);
  if (!given || !given->is_object()) return refusal(400, "a recording is created from a JSON object");
  if (!given->contains("id") || !(*given)["id"].is_string() || (*given)["id"].get<std::string>().empty()) {
    return refusal(400, "a recording needs a text id");
  }
  // Only members that a creation takes are checked for their type; any other passes and is kept in
  // the body text.
  if (auto why = misfit(*given, {created_members})) return refusal(400, *why);
  std::string id = (*given)["id"].get<std::string>();
  // An id can be used once, whoever holds it: a live meeting gives 409, and a deleted one gives
  // 410 and is not revived.
  if (const Meeting* held = find(id)) return held->deleted ? gone : MeetingAnswer{409, R"({"error":"exists"})"};
  Meeting meeting{fresh_record(id), call.viewer.user};
  meeting.body_text = call.body;
  for (const auto& [key, value] : given->items()) {
    // A client that sends status or audioBytes does not change them: they are not in
    // created_members, so the service's starting values stay.
    if (member_named(key, {created_members})) meeting.record[key] = value;
  }
  return {201, hold(std::move(meeting)).record.dump()};
}

MeetingAnswer FakeMeetings::read(const MeetingCall& call, Meeting& meeting) {
  return {200, answer_form(meeting, call.viewer, false).dump()};
}

MeetingAnswer FakeMeetings::patch(const MeetingCall& call, Meeting& meeting) {
  if (!call.json_body) return refusal(400, json_type_needed);
  // Tested on the raw text before parsing, so that this refusal does not depend on what the parser
  // makes of such an escape.
  if (holds_lone_surrogate(call.body)) return refusal(400, "a text holds half of a surrogate pair");
  std::optional<OrderedJson> given = parse_json(call.body);
  if (!given || !given->is_object()) return refusal(400, "a patch is a JSON object");
  for (const auto& [key, value] : given->items()) {
    // Unknown members are refused before any type is looked at. All checks run before the first
    // change, so a refused patch leaves the record as it was.
    if (!member_named(key, {patched_members})) return refusal(400, "a patch cannot set " + key);
  }
  if (auto why = misfit(*given, {patched_members})) return refusal(400, *why);
  if (auto title = given->find("title"); title != given->end()) {
    // The meeting screen renames with the title alone; a title riding along with other keys is a mistake.
    if (given->size() != 1) return refusal(400, "a title is patched alone");
    // misfit has already proved the title to be a text, without which this access would throw.
    const std::string& text = title->get_ref<const std::string&>();
    if (text.empty()) return refusal(400, "the title is empty");
    if (code_points(text) > max_title_code_points) return refusal(400, "the title is longer than 80 characters");
  }
  if (auto visibility = given->find("visibility"); visibility != given->end()) {
    // The share sheet says who sees a meeting and nothing else in the same call.
    if (given->size() != 1) return refusal(400, "a visibility is patched alone");
    if (*visibility != "private" && *visibility != "own" && *visibility != "org") {
      return refusal(400, "the visibility is private, own or org");
    }
  }
  for (const auto& [key, value] : given->items()) meeting.record[key] = value;
  // The raw text is kept, so a test can read through the control exactly what the client sent. An
  // empty object is noted here too, though it changes nothing.
  meeting.patches.push_back(call.body);
  return done;
}

MeetingAnswer FakeMeetings::remove(const MeetingCall& call, Meeting& meeting) {
  if (!call.body.empty()) return refusal(400, "a deletion takes no body");
  // The meeting is only marked and stays in meetings_, so later calls on it get 410, its id stays
  // taken and the control can still read it.
  meeting.deleted = true;
  return {204};
}

MeetingAnswer FakeMeetings::process(const MeetingCall& call, Meeting& meeting) {
  if (!call.json_body) return refusal(400, json_type_needed);
  // Compared as text and not as JSON, so even a space between the braces is refused.
  if (call.body != "{}") return refusal(400, "the body is {} and nothing else");
  OrderedJson& record = meeting.record;
  // A finished meeting goes back to its summary and a failed one back to its transcript, with the
  // reasons of the failure removed. In any other status the call changes nothing and still answers
  // 200.
  if (record["status"] == "done") {
    record["status"] = "summarising";
  } else if (record["status"] == "failed") {
    record["status"] = "transcribing";
    record.erase("failureKind");
    record.erase("error");
  }
  return done;
}

MeetingAnswer FakeMeetings::lost(const MeetingCall& call, Meeting& meeting) {
  if (!call.body.empty()) return refusal(400, "the report takes no body");
  // Only a meeting in status recording can be reported lost. A second report finds the status
  // failed and gets 409.
  if (meeting.record["status"] != "recording") return refusal(409, "the recording is not running");
  meeting.record["lost"] = true;
  meeting.record["status"] = "failed";
  return done;
}

MeetingAnswer FakeMeetings::mark(const MeetingCall&, Meeting& meeting) {
  // Set from any status, failed and done included; lost depends on this status.
  meeting.record["status"] = "recording";
  return {204};
}

MeetingAnswer FakeMeetings::segments(const MeetingCall& call, Meeting& meeting) {
  if (call.query) return refusal(400, "the segments take no query");
  const OrderedJson& record = meeting.record;
  // A member the record lacks is answered with the default, so the answer has the same three
  // members even for a meeting without a transcript.
  auto member = [&](const char* name, OrderedJson otherwise) {
    auto it = record.find(name);
    return it == record.end() ? otherwise : *it;
  };
  return {200, OrderedJson{{"segments", member("segments", OrderedJson::array())},
                           {"speakers", member("speakers", OrderedJson::array())},
                           {"durationSec", member("durationSec", 0)}}
                   .dump()};
}

MeetingAnswer FakeMeetings::speakers(const MeetingCall& call, Meeting& meeting) {
  if (!call.json_body) return refusal(400, json_type_needed);
  if (holds_lone_surrogate(call.body)) return refusal(400, "a text holds half of a surrogate pair");
  std::optional<OrderedJson> given = parse_json(call.body);
  // Exactly two members, and both names present as texts, rule out a third one without listing
  // what is not allowed.
  bool shaped = given && given->is_object() && given->size() == 2 && has(*given, "label", &OrderedJson::is_string) &&
                has(*given, "name", &OrderedJson::is_string);
  if (!shaped) return refusal(400, "a speaker is named with {label, name}, both texts, and nothing else");
  const std::string& label = (*given)["label"].get_ref<const std::string&>();
  const std::string& name = (*given)["name"].get_ref<const std::string&>();
  if (!is_speaker_label(label)) return refusal(400, "a label is speaker_ and a number");
  if (code_points(name) > max_speaker_name_code_points) return refusal(400, "the name is longer than 60 characters");
  OrderedJson& named = meeting.record["speakers"];
  // Indexing above adds a null when the record has no speakers yet; this makes it a list before it
  // is searched.
  if (!named.is_array()) named = OrderedJson::array();
  auto of_label = [&](const OrderedJson& entry) { return entry.is_object() && entry.value("label", "") == label; };
  auto held = std::find_if(named.begin(), named.end(), of_label);
  // An empty name takes the speaker's entry away, and for a label without an entry it changes
  // nothing.
  if (name.empty()) {
    if (held != named.end()) named.erase(held);
  } else {
    OrderedJson entry{{"label", label}, {"name", name}, {"source", "user"}};
    // A speaker named before is replaced where it stands, so the others keep their order and a
    // label does not get a second entry.
    if (held != named.end()) {
      *held = std::move(entry);
    } else {
      named.push_back(std::move(entry));
    }
    // The name goes to the people of the meeting's owner, and only when one was given, not when
    // one was removed.
    people_.met(meeting.owner, name);
  }
  return {200, OrderedJson{{"speakers", named}}.dump()};
}

MeetingAnswer FakeMeetings::make_link(const MeetingCall& call, Meeting& meeting) {
  if (!call.body.empty()) return refusal(400, "a link is made without a body");
  auto held = meeting.record.find("link");
  // Making a link twice gives the same address and token. After a stop the member is null and no
  // object, so the next call makes a new link.
  if (held != meeting.record.end() && held->is_object()) return {200, link_answer(*held).dump()};
  OrderedJson link{{"url", fresh_link_url(call.origin, call.link_url_length)},
                   {"opens", 0},
                   {"level", "summary"},
                   {"token", random_hex(random_, link_token_length)},
                   {"createdAt", service_time_now()}};
  meeting.record["link"] = link;
  return {200, link_answer(link).dump()};
}

MeetingAnswer FakeMeetings::set_link_level(const MeetingCall& call, Meeting& meeting) {
  if (!call.json_body) return refusal(400, json_type_needed);
  std::optional<OrderedJson> given = parse_json(call.body);
  bool shaped = given && given->is_object() && given->size() == 2 && has(*given, "level", &OrderedJson::is_string) &&
                has(*given, "token", &OrderedJson::is_string);
  if (!shaped) return refusal(400, "a link's level is changed with {level, token}, both texts, and nothing else");
  if ((*given)["level"] != "summary" && (*given)["level"] != "transcript") {
    return refusal(400, "the level is summary or transcript");
  }
  auto link = meeting.record.find("link");
  if (link == meeting.record.end() || !link->is_object()) return refusal(404, "the recording has no link");
  // The token tells one link from a later one of the same meeting: a client still holding the
  // token of a stopped link gets 409 and does not change the new one.
  if (!link->contains("token") || (*link)["token"] != (*given)["token"]) {
    return refusal(409, "the link has another token");
  }
  (*link)["level"] = (*given)["level"];
  return {200, link_answer(*link).dump()};
}

MeetingAnswer FakeMeetings::stop_link(const MeetingCall& call, Meeting& meeting) {
  std::optional<OrderedJson> given;
  // The body is optional here, so its type and shape matter only when there is one.
  if (!call.body.empty()) {
    if (!call.json_body) return refusal(400, json_type_needed);
    given = parse_json(call.body);
    bool shaped = given && given->is_object() && given->size() == 1 && has(*given, "token", &OrderedJson::is_string);
    if (!shaped) return refusal(400, "a link is stopped without a body or with {token}, a text, and nothing else");
  }
  auto link = meeting.record.find("link");
  if (link != meeting.record.end() && link->is_object()) {
    // Only a caller that names the link may find it was made again meanwhile; the sheet names none.
    if (given && (!link->contains("token") || (*link)["token"] != (*given)["token"])) {
      return refusal(409, "the link has another token");
    }
    *link = nullptr;
  }
  // Also the answer when there was no link to stop, so stopping twice gives the same result.
  return {200, R"({"link":null})"};
}

// Opens a public link without any viewer. The answers are pages and not JSON, for errors too,
// since a browser shows them.
MeetingAnswer FakeMeetings::open_link(const MeetingCall& call) {
  // The slug is compared together with the path before it. Comparing the slug alone would let a
  // short one match the end of a longer one, and comparing only the end lets a seeded link have
  // any origin.
  std::string tail = std::string(link_prefix) + call.id;
  auto leads_here = [&](const Meeting& meeting) {
    auto link = meeting.record.find("link");
    if (link == meeting.record.end() || !link->is_object()) return false;
    auto url = link->find("url");
    return url != link->end() && url->is_string() && url->get_ref<const std::string&>().ends_with(tail);
  };
  auto meeting = std::find_if(meetings_.begin(), meetings_.end(), leads_here);
  if (meeting == meetings_.end()) return html_page(404, "Not found", "<p>This link does not lead anywhere.</p>");
  if (meeting->deleted) return html_page(410, "Gone", "<p>This meeting was deleted.</p>");
  OrderedJson& link = meeting->record["link"];
  auto opens = link.find("opens");
  // A missing or odd count is taken as 0, so the first opening makes it 1. The deleted and unknown
  // cases have returned before this and are not counted.
  link["opens"] = (opens != link.end() && opens->is_number_unsigned() ? opens->get<std::uint64_t>() : 0) + 1;
  const OrderedJson& record = meeting->record;
  auto text_of = [&](const char* member) {
    auto it = record.find(member);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  std::string title = text_of("title");
  std::string body = "<h1>" + html_text(title) + "</h1>\n<section class=\"summary\">" +
                     html_text(text_of("summary")) + "</section>\n";
  // The summary is shown at both levels; the transcript is added only at the level of that name.
  if (link.value("level", "") == "transcript") {
    body += "<section class=\"transcript\">" + html_text(text_of("transcript")) + "</section>\n";
  }
  return html_page(200, title, body);
}

// Makes a link address that no held meeting uses, of the given length in total, origin included,
// where that length allows it.
std::string FakeMeetings::fresh_link_url(const std::string& origin, std::size_t length) {
  std::string base = origin + std::string(link_prefix);
  // With a base of 24 characters a length of 60 gives a slug of 36, a length of 28 is raised from
  // 4 to 8, and a length of 0 gives the default of 16.
  std::size_t slug = length > base.size() ? std::max(length - base.size(), min_link_slug_length) : link_slug_length;
  auto held = [&](const std::string& url) {
    return std::any_of(meetings_.begin(), meetings_.end(), [&](const Meeting& meeting) {
      auto link = meeting.record.find("link");
      return link != meeting.record.end() && link->is_object() && link->value("url", "") == url;
    });
  };
  std::string url;
  // Drawn again on a clash, since open_link serves the first meeting that fits and could not reach
  // a second one with the same slug.
  do {
    url = base + random_base36(random_, slug);
  } while (held(url));
  return url;
}

MeetingAnswer FakeMeetings::person_route(const MeetingCall& call) {
  const std::string& owner = call.viewer.user;
  // A person is looked up among the caller's own people, so the id of someone else's person is
  // answered as not found, before anything else in the call is judged.
  if (!people_.knows(owner, call.id)) return not_found;
  if (call.query) return refusal(400, "the people take no query");
  if (call.route == "person") return {200, people_.person(owner, call.id).dump()};
  PeopleAnswer answer;
  if (call.route == "person-unmerge") {
    if (!call.body.empty()) return refusal(400, "a split takes no body");
    answer = people_.unmerge(owner, call.id);
  } else {
    if (!call.json_body) return refusal(400, json_type_needed);
    if (holds_lone_surrogate(call.body)) return refusal(400, "a text holds half of a surrogate pair");
    // Text that is not JSON goes on as null and is left for people_ to judge.
    OrderedJson given = parse_json(call.body).value_or(OrderedJson());
    answer = call.route == "person-rename" ? people_.rename(owner, call.id, given)
                                           : people_.merge(owner, call.id, given);
  }
  // The error brings its own status along, so people_ decides between the kinds of refusal.
  if (!answer) return refusal(answer.error().status, answer.error().error);
  return {200, answer->dump()};
}

MeetingAnswer FakeMeetings::people(const MeetingCall& call) const {
  if (call.query) return refusal(400, "the people take no query");
  return {200, OrderedJson{{"people", people_.roster(call.viewer.user)}}.dump()};
}

// Searches the viewer's own or the team's meetings, newest first, and sorts the matches into those
// that hold every word and those that hold some.
MeetingAnswer FakeMeetings::search(const MeetingCall& call) const {
  std::expected<SearchAsk, std::string> ask = read_search_ask(call.query);
  if (!ask) return refusal(400, ask.error());
  OrderedJson every = OrderedJson::array(), some = OrderedJson::array();
  for (const Meeting* meeting : in_scope(call.viewer, ask->team)) {
    std::optional<SearchMatch> match = match_record(meeting->record, ask->words);
    if (!match) continue;
    OrderedJson& results = match->every_word ? every : some;
    // Each list is filled up to the limit by itself. The loop goes on when one is full, because a
    // later meeting may still belong in the other.
    if (results.size() == ask->limit) continue;
    OrderedJson result{{"id", meeting->record["id"]}};
    for (const char* member : {"title", "startedAt", "durationSec"}) {
      // A member the record lacks is left out of the result and not given as null.
      if (meeting->record.contains(member)) result[member] = meeting->record[member];
    }
    result["hits"] = std::move(match->hits);
    results.push_back(std::move(result));
  }
  // Only when no meeting holds every word do those holding some stand in for them.
  bool broadened = every.empty() && !some.empty();
  return {200, OrderedJson{{"results", broadened ? some : every}, {"broadened", broadened}}.dump()};
}

// Writes checked control members onto a meeting. Five of them have their own fields; the others go
// into the record, where null removes the member. Values are converted without a test, so
// control_misfit has to come first.
void FakeMeetings::apply(Meeting& meeting, const OrderedJson& given, const std::string& origin) {
  for (const auto& [key, value] : given.items()) {
    if (key == "owner") {
      meeting.owner = value.get<std::string>();
    } else if (key == "deleted") {
      meeting.deleted = value.get<bool>();
    } else if (key == "audioSeconds") {
      meeting.audio_seconds = value;
    } else if (key == "bodyText") {
      meeting.body_text = value;
    } else if (key == "patches") {
      meeting.patches = value.get<std::vector<std::string>>();
    } else if (value.is_null()) {
      meeting.record.erase(key);
    } else {
      meeting.record[key] = value;
    }
  }
  // The rest keeps the playback address and size in step with the audio, so it runs only when this
  // call gave its length.
  if (!given.contains("audioSeconds")) return;
  const std::string& id = meeting.record.at("id").get_ref<const std::string&>();
  std::string address = origin + std::string(media_prefix) + query_encode(id) + std::string(media_suffix) + "?sig=";
  if (!meeting.audio_seconds.is_number()) {
    // The audio gone: the address the fake made goes with it, one the test gave stays.
    auto url = meeting.record.find("audioUrl");
    if (!given.contains("audioUrl") && url != meeting.record.end() && *url == address + meeting.media_sig) {
      meeting.record.erase(url);
    }
    return;
  }
  // A signature is made once and then kept, so an address handed out earlier still works after the
  // length is changed.
  if (meeting.media_sig.empty()) meeting.media_sig = random_hex(random_, 16);
  // What the test gives wins over what the fake works out, and a null counts as given. Seeding 2
  // seconds and nothing else gives the signed address and an audioBytes of 32044.
  if (!given.contains("audioUrl")) meeting.record["audioUrl"] = address + meeting.media_sig;
  if (!given.contains("audioBytes")) meeting.record["audioBytes"] = tone_wav_size(meeting.audio_seconds.get<double>());
}

// Gives the whole record, segments and the link's createdAt included, with the five fields beside
// it. Tests thus see what answer_form holds back.
OrderedJson FakeMeetings::control_form(const Meeting& meeting) {
  OrderedJson form = meeting.record;
  form["owner"] = meeting.owner;
  form["deleted"] = meeting.deleted;
  form["audioSeconds"] = meeting.audio_seconds;
  form["bodyText"] = meeting.body_text;
  form["patches"] = meeting.patches;
  return form;
}

MeetingAnswer FakeMeetings::seed(const std::string& body, const std::string& default_owner,
                                 const std::string& origin) {
  std::optional<OrderedJson> given = parse_json(body);
  if (!given || !given->is_array()) return refusal(400, "the meetings are a list");
  // All checked before any is held: a malformed list seeds nothing.
  for (const OrderedJson& item : *given) {
    if (!item.is_object()) return refusal(400, "a meeting is an object");
    if (!item.contains("id") || !item["id"].is_string() || item["id"].get<std::string>().empty()) {
      return refusal(400, "a meeting needs a text id");
    }
    if (auto why = control_misfit(item)) return refusal(400, *why);
  }
  for (const OrderedJson& item : *given) {
    // Each meeting starts from a fresh record and the default owner, so a seed needs only the
    // members that differ.
    Meeting meeting{fresh_record(item["id"].get<std::string>()), default_owner};
    apply(meeting, item, origin);
    // An id that is already held is replaced as a whole, and of two entries with one id in the
    // same list the later one wins.
    hold(std::move(meeting));
  }
  return {200, "{}"};
}

MeetingAnswer FakeMeetings::control_patch(Meeting& meeting, const std::string& body, const std::string& origin) {
  std::optional<OrderedJson> given = parse_json(body);
  if (!given || !given->is_object()) return refusal(400, "a patch is a JSON object");
  // Any member the service holds may be set or, with null, left out, as a test needs it.
  if (auto why = control_misfit(*given)) return refusal(400, *why);
  // This also keeps a null from removing the id, which find needs in every record.
  if (given->contains("id") && (*given)["id"] != meeting.record["id"]) return refusal(400, "the id cannot change");
  // Works on deleted meetings too, so a patch with deleted set to false brings one back.
  apply(meeting, *given, origin);
  return {200, control_form(meeting).dump()};
}

MeetingAnswer FakeMeetings::people_control(std::string_view method, const std::optional<std::string>& query,
                                           const std::string& body) {
  if (method == "POST") {
    std::optional<OrderedJson> given = parse_json(body);
    if (!given) return refusal(400, "not JSON");
    std::expected<void, std::string> seeded = people_.seed(*given);
    return seeded ? done : refusal(400, seeded.error());
  }
  if (method != "GET") return refusal(405, "method not allowed");
  Pairs pairs = split_query(query.value_or(""));
  std::string owner;
  // Exactly one pair is allowed, and its owner must decode to a text that is not empty; a missing
  // query gives no pair and ends here as well.
  if (pairs.size() != 1 || pairs[0].first != "owner" || !percent_decode(pairs[0].second, owner) || owner.empty()) {
    return refusal(400, "the people are read with ?owner= alone");
  }
  return {200, people_.held(owner).dump()};
}

MeetingAnswer FakeMeetings::control(std::string_view method, std::string_view rest, const std::string& body,
                                    const std::string& default_owner, const std::string& origin) {
  if (rest.empty()) {
    if (method == "POST") return seed(body, default_owner, origin);
    if (method != "GET") return refusal(405, "method not allowed");
    OrderedJson listed = OrderedJson::array();
    // Lists every owner's meetings in the order held, the deleted ones included.
    for (const Meeting& meeting : meetings_) listed.push_back(control_form(meeting));
    return {200, listed.dump()};
  }
  std::string id;
  // Here rest starts with the slash before the id, and everything after it is decoded as the id. A
  // bare slash leaves the id empty and is no endpoint.
  if (!rest.starts_with('/') || !percent_decode(rest.substr(1), id) || id.empty()) {
    return refusal(404, "no such control endpoint");
  }
  Meeting* meeting = find(id);
  // The method is judged before the meeting, so a DELETE gets 405 whether or not the id is held.
  if (method != "GET" && method != "PATCH") return refusal(405, "method not allowed");
  if (!meeting) return not_found;
  if (method == "GET") return {200, control_form(*meeting).dump()};
  return control_patch(*meeting, body, origin);
}

}  // namespace ulvo::upload::testing
