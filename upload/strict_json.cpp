/*
 * Turns a JSON body into checked values and reports failures as text. parse_service_json checks
 * the nesting on the raw bytes, decodes them, then parses with a callback that watches for
 * repeated keys. RecordFields reads one record through indexes into a table of field names, and
 * find hides whether the record is an object or an array. It keeps a pointer to the Json value and
 * a view of the table, so both must outlive it. The readers differ mainly in whether an absent or
 * null field is an error, an empty result or a fallback.
 */
#include "upload/strict_json.hpp"

#include <limits>
#include <set>

namespace ulvo::upload {

namespace {

constexpr std::size_t reader_quote_limit = 300;
constexpr std::size_t max_nesting = 64;

// Whether arrays and objects nest deeper than `limit` anywhere in the text, brackets inside strings not counted.
// nlohmann builds a value for every level it opens before it can refuse the text, so a body of nothing but "["
// would cost memory and time in proportion to its size; this scan costs neither.
bool nests_deeper_than(std::string_view text, std::size_t limit) {
  // One counter serves both kinds of bracket, so a mismatched pair such as "[}" passes here and is
  // left to the parser.
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : text) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is. In "a\"[" the inner quote
      // therefore does not end the string, and in "a\\" the second backslash is used up, so the
      // last quote does.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 64, the 64th open level still passes and the 65th ends the scan at once.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;  // a bracket that closes nothing is the parser's to refuse
    }
  }
  return false;
}

std::string found(const Json& value) { return value.type_name(); }

std::string wrong_type(const Json& value, std::string_view expected, const std::string& where) {
  return "invalid type: " + found(value) + ", expected " + std::string(expected) + " at " + where;
}

}  // namespace

std::expected<Json, std::string> parse_service_json(std::string_view body, const Secrets& secrets) {
  if (nests_deeper_than(body, max_nesting)) {
    return std::unexpected(quote_body("arrays and objects nest deeper than " + std::to_string(max_nesting) + " levels",
                                      reader_quote_limit, secrets));
  }
  std::string text = lossy_utf8(body);
  // One key set per open object; a key seen twice in the same object marks the whole body as unreadable.
  std::vector<std::set<std::string>> open_objects;
  std::optional<std::string> duplicate;
  // The callback returns true throughout, because false would make nlohmann drop the element
  // quietly instead of failing the parse. A repeated key is only noted here and reported once
  // parsing is over.
  Json::parser_callback_t watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      // The sets form a stack whose back belongs to the innermost open object. So {"a":{"a":1}} is
      // accepted, while in {"a":1,"a":2} the second insert fails and marks "a".
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() && parsed.is_string() &&
            !open_objects.back().insert(parsed.get<std::string>()).second && !duplicate) {
          duplicate = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  Json value;
  try {
    // The last two arguments turn exceptions on and keep comments an error. The catch also covers
    // numbers too large for a double, such as 1e999.
    value = Json::parse(text, watch, true, false);
  } catch (const Json::exception& e) {
    return std::unexpected(quote_body(e.what(), reader_quote_limit, secrets));
  }
  // Reached only for text that parsed, so a syntax error is reported in preference to a repeated
  // key.
  if (duplicate) {
    return std::unexpected(quote_body("the key `" + *duplicate + "` occurs twice in one object", reader_quote_limit,
                                      secrets));
  }
  return value;
}

// An object is accepted whatever its keys are: a missing one shows up when its reader is called,
// and an unknown one is never looked up. Only the array form has its length checked here.
std::expected<RecordFields, std::string> RecordFields::open(const Json& value, std::string_view record,
                                                            std::span<const std::string_view> fields,
                                                            std::size_t min_elements) {
  RecordFields out;
  out.value_ = &value;
  out.record_ = std::string(record);
  out.fields_ = fields;
  if (value.is_object()) return out;
  if (value.is_array()) {
    std::size_t n = value.size();
    // With five fields and a minimum of three, arrays of three to five elements pass, and the
    // positions left out count as missing in the readers.
    if (n < min_elements || n > fields.size()) {
      return std::unexpected("invalid length " + std::to_string(n) + ", expected struct " + out.record_ + " with " +
                             std::to_string(fields.size()) + " elements");
    }
    return out;
  }
  return std::unexpected("invalid type: " + found(value) + ", expected struct " + out.record_);
}

// Returns nullptr only for an absent field; a JSON null comes back as a pointer to a null value,
// which lets callers treat the two differently. For an object, the index must lie within the field
// table, as it is not checked.
const Json* RecordFields::find(std::size_t field) const {
  if (value_->is_array()) return field < value_->size() ? &(*value_)[field] : nullptr;
  auto it = value_->find(std::string(fields_[field]));
  return it == value_->end() ? nullptr : &*it;
}

std::string RecordFields::where(std::size_t field) const {
  return "`" + std::string(fields_[field]) + "` of struct " + record_;
}

std::expected<std::string, std::string> RecordFields::text(std::size_t field) const {
  const Json* v = find(field);
  if (!v) return std::unexpected("missing field `" + std::string(fields_[field]) + "` of struct " + record_);
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a string", where(field)));
  return v->get<std::string>();
}

// Absent and null both succeed with an empty optional, so a caller has to test the expected first
// and the optional second.
std::expected<std::optional<std::string>, std::string> RecordFields::optional_text(std::size_t field) const {
  const Json* v = find(field);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return std::unexpected(wrong_type(*v, "a string", where(field)));
  return std::optional<std::string>(v->get<std::string>());
}

// nlohmann reports unsigned values as integers too, so the unsigned test comes first. The signed
// branch is left with negatives and with values like -0, which is stored as a signed zero and
// accepted. An integer too big for 64 bits is parsed as a double and, like 5.0, is refused as
// floating point.
std::expected<std::uint64_t, std::string> read_u64(const Json& value, const std::string& where) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto signed_value = value.get<std::int64_t>();
    if (signed_value >= 0) return static_cast<std::uint64_t>(signed_value);
    return std::unexpected("invalid value: a negative integer, expected an unsigned integer at " + where);
  }
  if (value.is_number_float()) {
    return std::unexpected("invalid type: floating point number, expected an unsigned integer at " + where);
  }
  return std::unexpected(wrong_type(value, "an unsigned integer", where));
}

std::expected<std::uint32_t, std::string> read_u32(const Json& value, const std::string& where) {
  auto wide = read_u64(value, where);
  if (!wide) return std::unexpected(wide.error());
  // 4294967295 passes and 4294967296 fails; without the test the cast would wrap the latter to 0.
  if (*wide > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected("invalid value: an integer above 4294967295, expected a 32-bit unsigned integer at " +
                           where);
  }
  return static_cast<std::uint32_t>(*wide);
}

std::expected<std::uint64_t, std::string> RecordFields::u64(std::size_t field) const {
  const Json* v = find(field);
  if (!v) return std::unexpected("missing field `" + std::string(fields_[field]) + "` of struct " + record_);
  return read_u64(*v, where(field));
}

// The fallback stands in for an absent field only; an explicit null goes to read_u64 and fails as
// a wrong type.
std::expected<std::uint64_t, std::string> RecordFields::u64_or(std::size_t field, std::uint64_t fallback) const {
  const Json* v = find(field);
  if (!v) return fallback;
  return read_u64(*v, where(field));
}

std::expected<std::uint32_t, std::string> RecordFields::u32(std::size_t field) const {
  const Json* v = find(field);
  if (!v) return std::unexpected("missing field `" + std::string(fields_[field]) + "` of struct " + record_);
  return read_u32(*v, where(field));
}

std::expected<std::optional<std::uint32_t>, std::string> RecordFields::optional_u32(std::size_t field) const {
  const Json* v = find(field);
  if (!v || v->is_null()) return std::optional<std::uint32_t>();
  auto n = read_u32(*v, where(field));
  if (!n) return std::unexpected(n.error());
  return std::optional<std::uint32_t>(*n);
}

// The parser stores non-negative integers as unsigned, so they are handled first and checked
// against the signed range: 9223372036854775808 is refused instead of turning negative. Negative
// numbers take the signed branch.
std::expected<std::int64_t, std::string> RecordFields::i64(std::size_t field) const {
  const Json* v = find(field);
  if (!v) return std::unexpected("missing field `" + std::string(fields_[field]) + "` of struct " + record_);
  if (v->is_number_unsigned()) {
    auto n = v->get<std::uint64_t>();
    if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::unexpected("invalid value: an integer above 2^63 - 1, expected a 64-bit integer at " +
                             where(field));
    }
    return static_cast<std::int64_t>(n);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    return std::unexpected("invalid type: floating point number, expected a 64-bit integer at " + where(field));
  }
  return std::unexpected(wrong_type(*v, "a 64-bit integer", where(field)));
}

// Integers are accepted as well and converted, so those beyond 2^53 may be rounded.
std::expected<std::optional<double>, std::string> RecordFields::optional_f64(std::size_t field) const {
  const Json* v = find(field);
  if (!v || v->is_null()) return std::optional<double>();
  if (!v->is_number()) return std::unexpected(wrong_type(*v, "a number", where(field)));
  return std::optional<double>(v->get<double>());
}

// The pointer leads into the parsed value and lives no longer than it. Success can still carry
// nullptr when the field is optional.
std::expected<const Json*, std::string> RecordFields::list(std::size_t field, bool required) const {
  const Json* v = find(field);
  if (!v) {
    if (required) return std::unexpected("missing field `" + std::string(fields_[field]) + "` of struct " + record_);
    return nullptr;
  }
  if (!v->is_array()) return std::unexpected(wrong_type(*v, "a list", where(field)));
  return v;
}

}  // namespace ulvo::upload
