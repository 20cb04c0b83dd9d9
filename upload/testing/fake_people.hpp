#pragma once
// The fake service's people: whom each account has met, as its roster lists them. The control seeds them, and a
// name the owner gives to a speaker joins them. Plain state like the meetings store that holds it.

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ulvo::upload::testing {

class FakePeople {
 public:
  // {owner, people: [person...]} replaces that owner's people: all of them or, when one is malformed, none. A
  // person is {id, name, meetings, last_at?, relationship?, ...any member a person's screen reads}, where
  // `meetings` is a count or the list [{id, title, startedAt, durationSec, note?, mentions?}] of the meetings
  // themselves, kept whole for the screen that reads one person.
  std::expected<void, std::string> seed(const nlohmann::ordered_json& given);
  // GET /v1/people's list: {id, name, meetings, last_at?, relationship?} each, in order, with `meetings` the
  // count the list gives when the person carries one.
  nlohmann::ordered_json roster(const std::string& owner) const;
  // The people as seeded and joined, every member kept.
  nlohmann::ordered_json held(const std::string& owner) const;
  // A name `owner` gave a speaker: one that matches none of the owner's people, lowered and trimmed, joins them
  // with one meeting under a fresh id. True when it joined.
  bool met(const std::string& owner, const std::string& name);
  void clear() { people_.clear(); }

 private:
  std::map<std::string, std::vector<nlohmann::ordered_json>> people_;
  std::uint64_t next_id_ = 1;
};

}  // namespace ulvo::upload::testing
