/*
 * Takes query strings apart, puts them together, and matches a request's method and target to a
 * named route. Text is split at its separators first and decoded afterwards, so an escaped
 * separator stays part of its value. Decoding comes in a lenient and a strict form that share one
 * loop, and the strict one also serves the check of an upload's query. Routing tries a table of
 * fixed paths, then reads the audio paths segment by segment; a known path with another method is
 * told apart from an unknown path.
 */
#include "upload/testing/fake_query.hpp"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace ulvo::upload::testing {

namespace {

// Gives 0 to 15, or -1 for a character that is no hex digit; with upper_only, 'a' to 'f' count as
// none.
int hex_value(char c, bool upper_only) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (!upper_only && c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// Strict decoding demands upper-case hex and refuses any character outside the unreserved set that
// is not escaped. On failure `out` holds whatever was decoded up to that point, so callers must
// look at the result first.
bool decode(std::string_view raw, std::string& out, bool strict, bool plus_is_space = false) {
  out.clear();
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else if (c == '%') {
      // Both digits must lie inside the text: "%4" has size 2 and fails as 0 + 2 >= 2, while "%41"
      // has size 3 and passes, giving 4 * 16 + 1 = 65, 'A'.
      if (i + 2 >= raw.size()) return false;
      int high = hex_value(raw[i + 1], strict), low = hex_value(raw[i + 2], strict);
      if (high < 0 || low < 0) return false;
      out.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (strict && !is_unreserved(c)) {
      return false;
    } else {
      out.push_back(c);
    }
  }
  return true;
}

// The parts are views into `text`, which must outlive them. Empty parts are kept: "a&&b" gives
// three, and an empty text gives one empty part, so the result is never empty.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(at, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// Every byte not kept as it is becomes %XX with upper-case hex.
std::string encode(std::string_view text, bool (*keeps)(char), bool space_is_plus) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    if (keeps(c)) {
      out.push_back(c);
    } else if (c == ' ' && space_is_plus) {
      out.push_back('+');
    } else {
      // Where char is signed, a byte from 0x80 up would be negative and index outside the digits.
      // As unsigned, 0xE9 gives digits 14 and 9, "%E9".
      auto byte = static_cast<unsigned char>(c);
      out += {'%', digits[byte >> 4], digits[byte & 15]};
    }
  }
  return out;
}

// The form encoding's set differs from the unreserved one in two places: '*' stays as it is and
// '~' is escaped.
bool kept_by_form(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

// Takes one leading minus but no plus, and at least one digit; "-" alone fails, while "007"
// passes. Size is not looked at here.
bool is_signed_decimal(std::string_view v) {
  if (v.starts_with('-')) v.remove_prefix(1);
  if (v.empty()) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool fits_i64(std::string_view v) {
  long long value = 0;
  auto [end, error] = std::from_chars(v.data(), v.data() + v.size(), value);
  // A number too large for the type comes back as an error, so 9223372036854775807 fits and
  // 9223372036854775808 does not.
  return error == std::errc() && end == v.data() + v.size();
}

// Judges the spelling only. "12", "-0.25" and the three words pass; "5.", ".5", "1e3" and "+1" do
// not, because digits are needed on both sides of a dot and nothing else is allowed.
bool is_seconds(std::string_view v) {
  if (v == "NaN" || v == "inf" || v == "-inf") return true;
  if (v.starts_with('-')) v.remove_prefix(1);
  std::size_t dot = v.find('.');
  std::string_view whole = v.substr(0, dot);
  // One sign at most: the whole part is digits alone.
  if (whole.empty() || whole.starts_with('-') || !is_signed_decimal(whole)) return false;
  if (dot == std::string_view::npos) return true;
  std::string_view fraction = v.substr(dot + 1);
  // The digit check would take a minus of its own, so "1.-5" needs the extra test to fail.
  return !fraction.empty() && is_signed_decimal(fraction) && !fraction.starts_with('-');
}

// The calls outside a recording: the pages' two, and the service's side of the sign-in and calendar flows.
constexpr FixedRoute outside_rows[] = {
    {"me", "GET", "/v1/me"},
    {"diag", "POST", "/v1/diag"},
    {"authorize", "GET", "/oauth/authorize"},
    {"token", "POST", "/oauth/token"},
    {"calendar-connect", "POST", "/v1/calendars/connect"},
    {"calendar-consent", "GET", "/calendar/consent"},
};
// The names route_request gives the audio routes below.
constexpr std::string_view audio_routes[] = {"audio-put", "chunks-open", "chunks-delete", "join",  "chunk-put",
                                             "mp-begin",  "mp-part",     "mp-complete",   "pieces"};

}  // namespace

bool percent_decode(std::string_view raw, std::string& out) { return decode(raw, out, false); }
bool strict_percent_decode(std::string_view raw, std::string& out) { return decode(raw, out, true); }

std::optional<std::uint32_t> plain_u32(std::string_view text) {
  // One spelling for each number: "0" passes, "07" does not. A sign, trailing characters or a
  // value above 4294967295 fail in the parse below.
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Both sides stay undecoded. Only the first '=' divides, so "a=b=c" gives "a" and "b=c"; "a" and
// "a=" give the same pair. Order and repeated keys are kept.
Pairs split_query(std::string_view raw) {
  Pairs pairs;
  if (raw.empty()) return pairs;
  for (std::string_view part : split(raw, '&')) {
    std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(std::string(part), std::string());
    } else {
      pairs.emplace_back(std::string(part.substr(0, eq)), std::string(part.substr(eq + 1)));
    }
  }
  return pairs;
}

// One bad escape on either side of any pair refuses the whole text. With `form`, '+' is read as a
// space.
std::optional<Pairs> decode_pairs(std::string_view raw, bool form) {
  Pairs decoded;
  for (const auto& [key, value] : split_query(raw)) {
    std::string k, v;
    if (!decode(key, k, false, form) || !decode(value, v, false, form)) return std::nullopt;
    decoded.emplace_back(std::move(k), std::move(v));
  }
  return decoded;
}

// A space becomes "%20" here and '+' in the form encoding below.
std::string query_encode(std::string_view text) { return encode(text, is_unreserved, false); }
std::string form_encode(std::string_view text) { return encode(text, kept_by_form, true); }

std::string join_pairs(const Pairs& pairs, std::string (*encode_side)(std::string_view)) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Each pair writes at least its "=", so an empty `out` can only mean the first pair.
    if (!out.empty()) out.push_back('&');
    out += encode_side(key) + "=" + encode_side(value);
  }
  return out;
}

// Accepts one order only: interruptions, then durationSec and wallClockSec if present, then client
// at the end. "interruptions=0&durationSec=12.5&client=web%201" gives three pairs, the last with
// "web 1"; the numbers keep their text. Keys are compared undecoded, so an escaped key does not
// match.
std::optional<Pairs> read_strict_query(std::string_view raw) {
  Pairs pairs = split_query(raw);
  if (raw.empty() || pairs.size() < 2) return std::nullopt;
  Pairs decoded;
  std::size_t i = 0;
  if (pairs[i].first != "interruptions" || !is_signed_decimal(pairs[i].second) || !fits_i64(pairs[i].second)) {
    return std::nullopt;
  }
  decoded.push_back(pairs[i++]);
  for (const char* optional_key : {"durationSec", "wallClockSec"}) {
    if (i < pairs.size() && pairs[i].first == optional_key) {
      if (!is_seconds(pairs[i].second)) return std::nullopt;
      decoded.push_back(pairs[i++]);
    }
  }
  // Must now stand on the last pair. An unknown, repeated or misplaced key before it leaves `i`
  // short of the end and is refused here.
  if (i + 1 != pairs.size() || pairs[i].first != "client") return std::nullopt;
  std::string client;
  if (!strict_percent_decode(pairs[i].second, client)) return std::nullopt;
  decoded.emplace_back("client", client);
  return decoded;
}

// None means that no row has this exact path, and `out` is then untouched. A row is chosen by path
// alone, so a path listed twice would only ever use its first row's method.
std::optional<RouteOutcome> route_fixed(std::span<const FixedRoute> rows, std::string_view method,
                                        std::string_view target, RouteMatch& out) {
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  auto row = std::find_if(rows.begin(), rows.end(), [&](const FixedRoute& r) { return r.path == path; });
  if (row == rows.end()) return std::nullopt;
  RouteMatch match;
  if (q != std::string_view::npos) {
    match.has_query = true;
    match.raw_query = std::string(target.substr(q + 1));
  }
  match.name = std::string(row->name);
  // Filled for a wrong method too, so the caller can still name the route it refuses.
  out = std::move(match);
  return method == row->method ? RouteOutcome::Found : RouteOutcome::WrongMethod;
}

bool names_fixed_route(std::span<const FixedRoute> rows, std::string_view name) {
  return std::any_of(rows.begin(), rows.end(), [&](const FixedRoute& row) { return row.name == name; });
}

// The audio names are listed apart from the code that assigns them, so a route added to
// route_request must be added to that list as well.
bool names_request_route(std::string_view name) {
  return names_fixed_route(outside_rows, name) ||
         std::find(std::begin(audio_routes), std::end(audio_routes), name) != std::end(audio_routes);
}

RouteOutcome route_request(std::string_view method, std::string_view target, RouteMatch& out) {
  out = RouteMatch{};
  std::size_t q = target.find('?');
  std::string_view path = target.substr(0, q);
  if (q != std::string_view::npos) {
    out.has_query = true;
    out.raw_query = std::string(target.substr(q + 1));
  }
  // A matching row replaces all of `out`, query included; without one, the query set above stays
  // for the audio routes.
  if (std::optional<RouteOutcome> fixed = route_fixed(outside_rows, method, target, out)) return *fixed;
  constexpr std::string_view prefix = "/v1/recordings/";
  if (!path.starts_with(prefix)) return RouteOutcome::UnknownPath;
  std::vector<std::string_view> segments = split(path.substr(prefix.size()), '/');
  if (segments.size() < 2 || segments[0].empty() || segments[1] != "audio") return RouteOutcome::UnknownPath;
  // The path was split before this, so "a%2Fb" stays one segment and becomes the id "a/b".
  if (!percent_decode(segments[0], out.id)) return RouteOutcome::UnknownPath;
  std::vector<std::string_view> rest(segments.begin() + 2, segments.end());

  std::string_view wanted;
  if (rest.empty()) {
    out.name = "audio-put", wanted = "PUT";
  } else if (rest[0] == "chunks" && rest.size() == 1) {
    // The only path with two methods. Anything but DELETE is named as the opening call, so a GET
    // ends as a wrong method and not as an unknown path.
    out.name = method == "DELETE" ? "chunks-delete" : "chunks-open";
    wanted = method == "DELETE" ? "DELETE" : "POST";
  } else if (rest[0] == "chunks" && rest.size() == 2 && rest[1] == "join") {
    out.name = "join", wanted = "POST";
  } else if (rest[0] == "chunks" && rest.size() == 3) {
    out.name = "chunk-put", wanted = "PUT";
  } else if (rest[0] == "multipart" && rest.size() == 1) {
    out.name = "mp-begin", wanted = "POST";
  } else if (rest[0] == "multipart" && rest.size() == 2 && rest[1] == "complete") {
    // Tested ahead of the part route, which has the same number of segments and would otherwise
    // take "complete" as its argument.
    out.name = "mp-complete", wanted = "POST";
  } else if (rest[0] == "multipart" && rest.size() == 2) {
    out.name = "mp-part", wanted = "PUT";
  } else if (rest[0] == "pieces" && rest.size() == 1) {
    out.name = "pieces", wanted = "POST";
  } else {
    return RouteOutcome::UnknownPath;
  }
  // The arguments are the segments after the first, still encoded; on the join and complete routes
  // that fixed word is among them.
  for (std::size_t i = 1; i < rest.size(); ++i) out.args.emplace_back(rest[i]);
  return method == wanted ? RouteOutcome::Found : RouteOutcome::WrongMethod;
}

}  // namespace ulvo::upload::testing
