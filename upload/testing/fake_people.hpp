#pragma once
// The fake service's people: whom each account has met, as its roster lists them. The control seeds them, and a
// name the owner gives to a speaker joins them. The person screen reads one of them, renames them, merges two
// that are one person and splits the last merge again. Plain state like the meetings store that holds it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace ulvo::upload::testing {

// The service's time of now as it stamps a link or a merge: UTC, ISO 8601 with milliseconds and "Z".
std::string service_time_now();

// A call the store refuses: the status and the text of its {"error"}.
struct PeopleRefusal {
  int status = 400;
  std::string error{};
};
using PeopleAnswer = std::expected<nlohmann::ordered_json, PeopleRefusal>;

class FakePeople {
 public:
  // {owner, people: [person...]} replaces that owner's people, and forgets the merges that could be split: all of
  // them or, when one is malformed, none. A person is {id, name, meetings, last_at?, relationship?, unmerge?,
  // ...any member a person's screen reads}, where `meetings` is a count or the list [{id, title, startedAt,
  // durationSec, note?, mentions?}] of the meetings themselves, kept whole for the screen that reads one person.
  std::expected<void, std::string> seed(const nlohmann::ordered_json& given);
  // GET /v1/people's list: {id, name, meetings, last_at?, relationship?} each, in order, with `meetings` the
  // count the list gives when the person carries one.
  nlohmann::ordered_json roster(const std::string& owner) const;
  // The people as seeded and changed, every member kept.
  nlohmann::ordered_json held(const std::string& owner) const;
  // A name `owner` gave a speaker: one that matches none of the owner's people, lowered and trimmed, joins them
  // with one meeting under a fresh id. True when it joined.
  bool met(const std::string& owner, const std::string& name);

  bool knows(const std::string& owner, const std::string& id) const;
  // GET /v1/people/{id} of a person `knows`: every member held, `meetings` always a list (empty for a count).
  nlohmann::ordered_json person(const std::string& owner, const std::string& id) const;
  // PATCH /v1/people/{id} of a known person with its parsed body: exactly {name} or {name, merge}, a name of 1 to
  // 60 characters that is not blank. Without `merge` a name another person has, compared by
  // collapsed_name_key, is 409 {"error":"name taken"}; else the name changes and the answer is {id, merged:
  // false}. With `merge` (another known person) this one merges into that one, who keeps their own name:
  // {id: merge, merged: true}.
  PeopleAnswer rename(const std::string& owner, const std::string& id, const nlohmann::ordered_json& given);
  // POST /v1/people/{goes}/merge of a known person with its parsed body, exactly {into}: another known person.
  // The meetings move to `into`, `goes` leaves the list and `into` holds unmerge {at}. Answers {id: into}.
  PeopleAnswer merge(const std::string& owner, const std::string& goes, const nlohmann::ordered_json& given);
  // POST /v1/people/{id}/unmerge of a known person: undoes the last merge into them exactly, the one who went
  // back at their old place with their meetings, and `unmerge` showing the merge before it, if any. 409 without
  // a merge to undo. Answers {"restored": {id, name, meetings (their count)}}.
  PeopleAnswer unmerge(const std::string& owner, const std::string& id);

  void clear() {
    people_.clear();
    merges_.clear();
  }

 private:
  // What a merge changed, to put it back.
  struct Merge {
    std::string into;
    nlohmann::ordered_json goes;  // the person who went, whole
    std::size_t place = 0;        // their index in the list before they went
    // The members of `into` the merge changed, as they were; null for a member it did not have.
    nlohmann::ordered_json meetings;
    nlohmann::ordered_json last_at;
    nlohmann::ordered_json unmerge;
  };

  std::vector<nlohmann::ordered_json>& of(const std::string& owner) { return people_[owner]; }
  nlohmann::ordered_json* find(const std::string& owner, const std::string& id);
  const nlohmann::ordered_json* find(const std::string& owner, const std::string& id) const;
  // An id a person holds or a merge could bring back.
  bool taken(const std::string& owner, const std::string& id) const;
  void join(const std::string& owner, const std::string& goes, const std::string& into);

  std::map<std::string, std::vector<nlohmann::ordered_json>> people_;
  std::map<std::string, std::vector<Merge>> merges_;  // by owner, oldest first
  std::uint64_t next_id_ = 1;
};

}  // namespace ulvo::upload::testing
