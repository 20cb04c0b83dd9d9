/*
 * Turns a JSON body into a VirtualScreen and describes a screen in one log line. parse_screen()
 * checks the keys, reads each monitor and then the pointer, and stops at the first error with a
 * text naming the place. It builds a new value and touches no shared state, so a refused body
 * leaves the current screen as it was. Unknown keys are errors, so a misspelt optional key cannot
 * pass unnoticed.
 */
#include "virtual_screen.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace shell::loopback {

namespace {

// The first key of object that is not among known, if any.
std::optional<std::string> unknown_key(const Json& object, std::initializer_list<std::string_view> known) {
  for (const auto& [key, value] : object.items())
    if (std::find(known.begin(), known.end(), key) == known.end()) return key;
  return std::nullopt;
}

// A whole number that fits the int of Monitor; with above_zero, also above 0.
Result<int> whole_field(const Json& monitor, const char* key, bool above_zero, const std::string& where) {
  auto it = monitor.find(key);
  // The JSON type decides: 1920.0 is stored as a floating-point number and is refused, though its
  // value is whole.
  if (it == monitor.end() || !it->is_number_integer())
    return fail(where + ": `" + key + "` must be a whole number");
  // Unsigned values are compared as unsigned. Read as signed, 18446744073709551615 would turn into
  // -1 and pass the range test; here it is refused, as is 2147483648, one above INT_MAX.
  bool fits = it->is_number_unsigned() ? it->get<unsigned long long>() <= static_cast<unsigned long long>(INT_MAX)
                                       : it->get<long long>() >= INT_MIN && it->get<long long>() <= INT_MAX;
  if (!fits) return fail(where + ": `" + key + "` is out of range");
  int value = it->get<int>();
  if (above_zero && value <= 0) return fail(where + ": `" + key + "` must be above 0");
  return value;
}

Result<std::pair<Monitor, bool>> read_monitor(const Json& entry, std::size_t index) {
  std::string where = "monitor " + std::to_string(index);
  if (!entry.is_object()) return fail(where + " must be an object");
  if (auto key = unknown_key(entry, {"x", "y", "w", "h", "scale", "primary"}))
    return fail(where + ": unknown key `" + *key + "`");
  Monitor m;
  auto x = whole_field(entry, "x", false, where);
  auto y = whole_field(entry, "y", false, where);
  auto w = whole_field(entry, "w", true, where);
  auto h = whole_field(entry, "h", true, where);
  // All four are read before any is used, and the first failure in the order x, y, w, h is the one
  // reported. The values may be taken only after this loop.
  for (const auto* field : {&x, &y, &w, &h})
    if (!*field) return std::unexpected(field->error());
  m.x = *x;
  m.y = *y;
  m.w = *w;
  m.h = *h;
  auto scale = entry.find("scale");
  // There is no default scale. The finite test is needed because infinity would pass the
  // comparison with 0.
  if (scale == entry.end() || !scale->is_number() || !std::isfinite(scale->get<double>()) ||
      scale->get<double>() <= 0)
    return fail(where + ": `scale` must be a number above 0");
  m.scale = scale->get<double>();
  bool primary = false;
  if (auto it = entry.find("primary"); it != entry.end()) {
    if (!it->is_boolean()) return fail(where + ": `primary` must be true or false");
    primary = it->get<bool>();
  }
  // The flag travels beside the monitor because parse_screen() turns it into a position in the
  // list.
  return std::pair{m, primary};
}

Result<std::optional<std::pair<double, double>>> read_pointer(const Json& body) {
  auto it = body.find("pointer");
  if (it == body.end()) return fail("`pointer` must be [x, y] or null");
  // Null is a success holding no pointer, while a missing key is an error, so a body must say
  // outright that there is none.
  if (it->is_null()) return std::optional<std::pair<double, double>>{};
  if (!it->is_array() || it->size() != 2) return fail("`pointer` must be [x, y] or null");
  for (const auto& c : *it)
    if (!c.is_number() || !std::isfinite(c.get<double>())) return fail("`pointer` must hold two numbers");
  return std::optional{std::pair{(*it)[0].get<double>(), (*it)[1].get<double>()}};
}

}  // namespace

Result<VirtualScreen> parse_screen(const Json& body) {
  if (!body.is_object()) return fail("the body must be a JSON object");
  if (auto key = unknown_key(body, {"monitors", "pointer"})) return fail("unknown key `" + *key + "`");
  auto list = body.find("monitors");
  if (list == body.end() || !list->is_array()) return fail("`monitors` must be a list");

  VirtualScreen screen;
  // A new VirtualScreen starts with its default monitor, which would otherwise stay in front of
  // the listed ones. An empty list is accepted and leaves no monitors.
  screen.monitors.clear();
  // The index in the body of the monitor marked primary. The rotation after the loop moves it to
  // the front: with index 2, [A, B, C] becomes [C, A, B]. Without a mark the order stays, and the
  // first listed comes first.
  std::optional<std::size_t> primary;
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto read = read_monitor((*list)[i], i);
    if (!read) return std::unexpected(read.error());
    if (read->second) {
      if (primary) return fail("at most one monitor may be primary");
      primary = i;
    }
    screen.monitors.push_back(read->first);
  }
  // Backend::monitors() promises the primary first; the others keep their order.
  if (primary) std::rotate(screen.monitors.begin(), screen.monitors.begin() + *primary,
                           screen.monitors.begin() + *primary + 1);

  auto pointer = read_pointer(body);
  if (!pointer) return std::unexpected(pointer.error());
  screen.pointer = *pointer;
  return screen;
}

std::string screen_log_text(const VirtualScreen& screen) {
  std::size_t n = screen.monitors.size();
  std::string text = "screen set " + std::to_string(n) + (n == 1 ? " monitor" : " monitors");
  if (!screen.pointer) return text + ", no pointer";
  char buf[80];
  // Gives texts such as "screen set 2 monitors, pointer 100,50.5". %g writes at most 13 characters
  // for a double, so both numbers fit the buffer.
  std::snprintf(buf, sizeof buf, ", pointer %g,%g", screen.pointer->first, screen.pointer->second);
  return text + buf;
}

}  // namespace shell::loopback
