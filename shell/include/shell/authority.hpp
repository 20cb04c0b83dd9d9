#pragma once
// Which window may call which plug-in command. The table is the application's (a sorted constexpr array of
// {key, mask}); the shell only evaluates it.
#include <cstdint>
#include <span>
#include <string_view>

namespace shell {

struct Grant {
  static constexpr std::uint8_t main = 1;  // the label "main" exactly
  static constexpr std::uint8_t card = 2;  // labels beginning "card-" ("card-" itself included)
};

struct AuthorityEntry {
  std::string_view key;  // "plugin:<name>|<command>"
  std::uint8_t mask;     // Grant bits
};

class Authority {
 public:
  Authority() = default;
  // table must be sorted by key (byte order) and outlive the Authority.
  explicit Authority(std::span<const AuthorityEntry> table) : table_(table) {}
  // The kinds a label belongs to.
  static std::uint8_t label_mask(std::string_view label);
  // True when key is in the table and granted to a kind the label has. Exact byte comparison.
  bool check(std::string_view label, std::string_view key) const;
  // True when the table is sorted strictly by key.
  bool sorted() const;

 private:
  std::span<const AuthorityEntry> table_;
};

}  // namespace shell
