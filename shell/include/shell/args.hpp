#pragma once
// Strict decoding of a command's arguments. Every failure reads
//   "invalid args `{key}` for command `{command}`: {reason}"
// with the reason "command {command} missing required key {key}" for a missing key, or a type reason such as
// "expected a boolean, found a string" (list elements add " at index N"). JSON null is a type mismatch for
// every key read with required(); optional() takes null as absent. Numbers are read as double.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <shell/json.hpp>

namespace shell {

class Args {
 public:
  // args must be the parsed argument object; repeats is the parse's note (may be null).
  Args(std::string_view command, const Json& args, const JsonRepeats* repeats = nullptr);

  // T: bool, double, std::string, Json, std::vector<std::string>, std::vector<double>, std::vector<bool>,
  // std::vector<Json>.
  template <class T>
  Result<T> required(std::string_view key) const {
    auto it = find(key);
    if (!it) return std::unexpected(missing(key));
    return decode<T>(key, *it, /*null_ok=*/false);
  }

  // Absent or null gives std::nullopt.
  template <class T>
  Result<std::optional<T>> optional(std::string_view key) const {
    auto it = find(key);
    if (!it || it->is_null()) return std::optional<T>{};
    auto v = decode<T>(key, *it, false);
    if (!v) return std::unexpected(v.error());
    return std::optional<T>{std::move(*v)};
  }

  enum class Repeats { allow, refuse };

  // A record read by its own reader; the reader's text becomes the reason. With Repeats::refuse, a key
  // repeated anywhere inside the value refuses the call with the reason "duplicate field `{k}`" (plus
  // " at index N" when the object is an element of the list under key).
  template <class R>
  Result<R> record(std::string_view key, std::expected<R, std::string> (*reader)(const Json&),
                   Repeats repeats = Repeats::allow) const {
    auto it = find(key);
    if (!it) return std::unexpected(missing(key));
    if (repeats == Repeats::refuse) {
      if (auto reason = repeat_reason(key)) return std::unexpected(wrap(key, *reason));
    }
    auto r = reader(*it);
    if (!r) return std::unexpected(wrap(key, r.error()));
    return std::move(*r);
  }

  // The error text for key with the given reason.
  Error wrap(std::string_view key, std::string_view reason) const;
  Error missing(std::string_view key) const;
  std::string_view command() const { return command_; }
  const Json& json() const { return args_; }

  // The type reason for a value that is not what was expected: "expected {what}, found {type}".
  static std::string type_reason(std::string_view expected, const Json& found);

 private:
  const Json* find(std::string_view key) const;
  std::optional<std::string> repeat_reason(std::string_view key) const;

  template <class T>
  Result<T> decode(std::string_view key, const Json& v, bool) const {
    if constexpr (std::is_same_v<T, Json>) {
      if (v.is_null()) return std::unexpected(wrap(key, type_reason("a value", v)));
      return v;
    } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, double> || std::is_same_v<T, std::string>) {
      std::string reason;
      auto s = scalar<T>(v, reason);
      if (!s) return std::unexpected(wrap(key, reason));
      return std::move(*s);
    } else {
      using E = typename T::value_type;
      if (!v.is_array()) return std::unexpected(wrap(key, type_reason("a list", v)));
      T out;
      out.reserve(v.size());
      for (std::size_t i = 0; i < v.size(); ++i) {
        if constexpr (std::is_same_v<E, Json>) {
          out.push_back(v[i]);
        } else {
          std::string reason;
          auto s = scalar<E>(v[i], reason);
          if (!s) return std::unexpected(wrap(key, reason + " at index " + std::to_string(i)));
          out.push_back(std::move(*s));
        }
      }
      return out;
    }
  }

  template <class T>
  static std::optional<T> scalar(const Json& v, std::string& reason) {
    if constexpr (std::is_same_v<T, bool>) {
      if (v.is_boolean()) return v.get<bool>();
      reason = type_reason("a boolean", v);
    } else if constexpr (std::is_same_v<T, double>) {
      if (v.is_number()) return v.get<double>();
      reason = type_reason("a number", v);
    } else {
      if (v.is_string()) return v.get<std::string>();
      reason = type_reason("a string", v);
    }
    return std::nullopt;
  }

  std::string command_;
  const Json& args_;
  const JsonRepeats* repeats_;
};

}  // namespace shell
