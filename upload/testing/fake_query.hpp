#pragma once
// How the fake service reads request targets and forms: routes, ids, the strict upload query, and its own
// encoders, never the product's, so that a mistake both made alike could not pass.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ulvo::upload::testing {

using Pairs = std::vector<std::pair<std::string, std::string>>;

struct RouteMatch {
  // chunks-open, chunk-put, join, audio-put, mp-begin, mp-part, mp-complete, pieces, chunks-delete, me, diag,
  // authorize, token, calendar-connect, calendar-consent; the meetings' and the calendars' routers add theirs
  std::string name;
  std::string id;    // decoded from its raw segment
  std::vector<std::string> args;  // the raw segments after the route's fixed part (stream, chunk, part number)
  std::string raw_query;
  bool has_query = false;
};

enum class RouteOutcome { Found, UnknownPath, WrongMethod };

// Routes on the raw target, so that an encoded "/" in the id stays inside its segment.
RouteOutcome route_request(std::string_view method, std::string_view target, RouteMatch& out);
// Whether route_request gives some target the name `name`.
bool names_request_route(std::string_view name);

// A route at one path with no id in it, such as GET /v1/people.
struct FixedRoute {
  std::string_view name;
  std::string_view method;
  std::string_view path;
};
// The row whose path is the target's (its query kept for the route), or none; fills `out` as route_request does.
std::optional<RouteOutcome> route_fixed(std::span<const FixedRoute> rows, std::string_view method,
                                        std::string_view target, RouteMatch& out);
// Whether one of the rows is called `name`.
bool names_fixed_route(std::span<const FixedRoute> rows, std::string_view name);

// %XX with any hex case; false on a broken escape.
bool percent_decode(std::string_view raw, std::string& out);
// Only unreserved bytes and %XX with upper-case hex, as percent_encode writes them.
bool strict_percent_decode(std::string_view raw, std::string& out);
// "0" or digits without a sign or a leading zero, at most 4294967295.
std::optional<std::uint32_t> plain_u32(std::string_view text);

// interruptions, then the optional durationSec and wallClockSec, then client; nothing else, in that order.
// Gives the decoded pairs, or none when the query is not in that form.
std::optional<Pairs> read_strict_query(std::string_view raw);

Pairs split_query(std::string_view raw);

// Both sides of each k=v pair decoded, with "+" as a space when `form`; none when an escape is broken.
std::optional<Pairs> decode_pairs(std::string_view raw, bool form);
// Keeps A-Z a-z 0-9 - . _ ~ and writes every other byte as %XX, upper-case: a space too.
std::string query_encode(std::string_view text);
// The URL standard's form serializer: keeps A-Z a-z 0-9 * - . _, a space is "+", every other byte %XX, upper-case.
std::string form_encode(std::string_view text);
// k=v joined by "&", both sides written by `encode`.
std::string join_pairs(const Pairs& pairs, std::string (*encode)(std::string_view));

}  // namespace ulvo::upload::testing
