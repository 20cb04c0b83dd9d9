#pragma once
// JSON, errors and results shared by every part of the shell.
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace shell {

// Records keep their declared key order.
using Json = nlohmann::ordered_json;

// A failure: one line of English.
struct Error {
  std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error{std::move(text)}); }

// Which objects of a parsed document repeated a key. Keyed by the JSON pointer of the object ("" for the
// root, "/offers/2" for the third element of "offers"); the value lists the repeated keys in the order met.
using JsonRepeats = std::map<std::string, std::vector<std::string>>;

struct ParsedJson {
  Json value;
  std::shared_ptr<const JsonRepeats> repeats;  // never null; empty when no key was repeated
};

// Strict parse of text from a page: invalid JSON, invalid UTF-8 and lone surrogate escapes are errors, never
// exceptions. A key given twice counts once with its later value, and the repeat is noted.
Result<ParsedJson> parse_strict(std::string_view text);

// dump() that never throws: invalid UTF-8 (file paths on Linux are bytes) becomes U+FFFD.
std::string dump_lossy(const Json& value);

// A one-line English name of a JSON value's type: "a boolean", "a string", "null", "a list", "an object", "a
// number".
std::string_view json_type_name(const Json& value);

}  // namespace shell
