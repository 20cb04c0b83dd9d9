#pragma once
// Typed access to a record given as a JSON object or as a positional array, and the strict parse of service
// bodies. Messages name keys and JSON types, never values.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "upload/texts.hpp"

namespace ulvo::upload {

using Json = nlohmann::ordered_json;

// One JSON value with nothing but whitespace after it; a key given twice in any object fails, and so do arrays
// and objects nested deeper than 64 levels, before any is built. The body is decoded lossily from UTF-8 first.
// The message quotes the parser's words through quote_body (300 bytes).
std::expected<Json, std::string> parse_service_json(std::string_view body, const Secrets& secrets);

// The fields of one record, read from an object by key or from an array by position.
class RecordFields {
 public:
  // `fields` in table order; an array needs at least `min_elements` and at most fields.size() elements.
  static std::expected<RecordFields, std::string> open(const Json& value, std::string_view record,
                                                       std::span<const std::string_view> fields,
                                                       std::size_t min_elements);

  std::expected<std::string, std::string> text(std::size_t field) const;
  std::expected<std::optional<std::string>, std::string> optional_text(std::size_t field) const;
  std::expected<std::uint64_t, std::string> u64(std::size_t field) const;
  std::expected<std::uint64_t, std::string> u64_or(std::size_t field, std::uint64_t fallback) const;
  std::expected<std::uint32_t, std::string> u32(std::size_t field) const;
  std::expected<std::optional<std::uint32_t>, std::string> optional_u32(std::size_t field) const;
  std::expected<std::int64_t, std::string> i64(std::size_t field) const;
  std::expected<std::optional<double>, std::string> optional_f64(std::size_t field) const;
  // Missing: nullptr, or a failure when `required`. Present: must be an array; null is refused.
  std::expected<const Json*, std::string> list(std::size_t field, bool required) const;

  std::string where(std::size_t field) const;

 private:
  const Json* find(std::size_t field) const;
  const Json* value_ = nullptr;
  std::string record_;
  std::span<const std::string_view> fields_;
};

// Element readers for lists of plain numbers.
std::expected<std::uint64_t, std::string> read_u64(const Json& value, const std::string& where);
std::expected<std::uint32_t, std::string> read_u32(const Json& value, const std::string& where);

}  // namespace ulvo::upload
