/*
 * Decides whether the window with a given label may use a command key. check finds the key in a
 * sorted table and allows it when the entry's mask shares a bit with the label's mask.
 */
#include <shell/authority.hpp>

#include <algorithm>

namespace shell {

// A label that matches neither form keeps mask 0 and is refused everything.
std::uint8_t Authority::label_mask(std::string_view label) {
  std::uint8_t mask = 0;
  if (label == "main") mask |= Grant::main;
  if (label.starts_with("card-")) mask |= Grant::card;
  return mask;
}

bool Authority::check(std::string_view label, std::string_view key) const {
  auto it = std::lower_bound(table_.begin(), table_.end(), key,
                             [](const AuthorityEntry& e, std::string_view k) { return e.key < k; });
  if (it == table_.end() || it->key != key) return false;
  return (it->mask & label_mask(label)) != 0;
}

// The order must be strict, so two equal neighbouring keys also count as unsorted.
bool Authority::sorted() const {
  return std::adjacent_find(table_.begin(), table_.end(), [](const AuthorityEntry& a, const AuthorityEntry& b) {
           return !(a.key < b.key);
         }) == table_.end();
}

}  // namespace shell
