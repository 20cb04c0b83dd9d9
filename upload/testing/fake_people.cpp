/*
 * Holds each owner's people as JSON objects in list order, beside a list of the merges made among
 * them. Seeding checks every object before storing it, and the other methods rely on that: they
 * read id, name and meetings without asking whether they are there. Renaming with a merge and
 * merging outright both end in one join, which saves what it is about to change. Unmerging takes
 * the newest saved join into a person and puts those values back. Calls that take a person's id,
 * apart from the lookups, expect that the caller has already found that person with knows.
 */
#include "upload/testing/fake_people.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <set>

#include "ulvo/text/lossy_utf8.hpp"
#include "upload/testing/fake_search.hpp"

namespace ulvo::upload::testing {

namespace {

using OrderedJson = nlohmann::ordered_json;

bool is_text(const OrderedJson& person, const char* member) {
  auto it = person.find(member);
  return it != person.end() && it->is_string();
}

bool absent_or_text(const OrderedJson& person, const char* member) {
  return !person.contains(member) || is_text(person, member);
}

// Returns the first reason the meeting does not fit, or none when it does. The object check comes
// first because the later ones look members up by name. Members not named here pass through
// unchecked and are stored with the rest.
std::optional<std::string> misfit_meeting(const OrderedJson& meeting) {
  if (!meeting.is_object()) return "a person's meeting is an object";
  if (!is_text(meeting, "id") || !is_text(meeting, "title") || !is_text(meeting, "startedAt")) {
    return "a person's meeting has a text id, title and startedAt";
  }
  if (!meeting.contains("durationSec") || !meeting["durationSec"].is_number()) {
    return "a person's meeting has a number durationSec";
  }
  if (!absent_or_text(meeting, "note")) return "a person's meeting's note must be a text";
  // An absent list and an empty one both pass, since all_of holds for an empty range.
  if (auto mentions = meeting.find("mentions"); mentions != meeting.end()) {
    bool texts = mentions->is_array() &&
                 std::all_of(mentions->begin(), mentions->end(), [](const OrderedJson& v) { return v.is_string(); });
    if (!texts) return "a person's meeting's mentions must be a list of texts";
  }
  return std::nullopt;
}

std::optional<std::string> misfit_person(const OrderedJson& person) {
  if (!person.is_object()) return "a person is an object";
  if (!is_text(person, "id") || person["id"].get_ref<const std::string&>().empty()) return "a person needs a text id";
  if (!is_text(person, "name")) return "a person needs a text name";
  auto meetings = person.find("meetings");
  // Parsed JSON marks an integer as unsigned only when it has no minus sign, so 3 passes while -1
  // and 2.0 are refused. The counting and adding of meetings later on depend on there being just
  // these two forms, a count or a list.
  if (meetings == person.end() || !(meetings->is_number_unsigned() || meetings->is_array())) {
    return "a person's meetings must be a whole number of 0 or more or a list of meetings";
  }
  if (meetings->is_array()) {
    for (const OrderedJson& meeting : *meetings) {
      if (auto why = misfit_meeting(meeting)) return why;
    }
  }
  if (!absent_or_text(person, "last_at")) return "a person's last_at must be a text";
  if (!absent_or_text(person, "relationship")) return "a person's relationship must be a text";
  if (auto unmerge = person.find("unmerge"); unmerge != person.end()) {
    if (!unmerge->is_object() || !is_text(*unmerge, "at")) return "a person's unmerge must be {at}, a text";
  }
  return std::nullopt;
}

// Counted in code points, not bytes, so a name in a non-Latin script gets the same room as an
// ASCII one.
constexpr std::size_t max_name_code_points = 60;

PeopleAnswer refused(int status, std::string why) { return std::unexpected(PeopleRefusal{status, std::move(why)}); }

// Brings both forms of meetings to one number: a list of three gives 3, and a count of 3 gives 3
// as well.
std::uint64_t meeting_count(const OrderedJson& meetings) {
  return meetings.is_array() ? meetings.size() : meetings.get<std::uint64_t>();
}

// A member as a merge keeps it to put it back: null stands for one the person did not have.
OrderedJson member_or_null(const OrderedJson& person, const char* member) {
  // Null can mark absence because seeding lets no null through for the members a merge saves:
  // meetings is a count or a list, last_at a text and unmerge an object.
  auto it = person.find(member);
  return it == person.end() ? OrderedJson() : *it;
}

void put_back(OrderedJson& person, const char* member, const OrderedJson& kept) {
  // A member that the merge added has to be erased again, not set to null, or the person would
  // afterwards answer with a member they never had.
  if (kept.is_null()) {
    person.erase(member);
  } else {
    person[member] = kept;
  }
}

}  // namespace

std::string service_time_now() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  // Whole seconds go through the calendar conversion and the remainder becomes the fraction: 1500
  // ms gives second 1 and ".500", so "1970-01-01T00:00:01.500Z". The zero padding keeps every
  // stamp's fraction three digits long, which comparing times as texts needs.
  long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  // Starts writing at the terminator strftime left, so the fraction directly follows the seconds.
  std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(ms % 1000));
  return text;
}

// Everything is checked before the first change, so a refused seed leaves the owner's earlier
// people and merges as they were.
std::expected<void, std::string> FakePeople::seed(const OrderedJson& given) {
  if (!given.is_object() || !is_text(given, "owner") || given["owner"].get_ref<const std::string&>().empty()) {
    return std::unexpected("the people are seeded as {owner, people}");
  }
  auto people = given.find("people");
  if (people == given.end() || !people->is_array()) return std::unexpected("the people are a list");
  std::set<std::string> ids;
  for (const OrderedJson& person : *people) {
    if (auto why = misfit_person(person)) return std::unexpected(*why);
    // Ids must be unique within an owner because a lookup stops at the first match; a second
    // person under the same id could never be reached.
    if (!ids.insert(person["id"].get<std::string>()).second) {
      return std::unexpected("the person " + person["id"].get<std::string>() + " is listed twice");
    }
  }
  std::string owner = given["owner"].get<std::string>();
  people_[owner] = people->get<std::vector<OrderedJson>>();
  // The saved merges hold ids and list places of the replaced people, so splitting one after a new
  // seed would put a stranger into the new list.
  merges_.erase(owner);
  return {};
}

OrderedJson FakePeople::roster(const std::string& owner) const {
  OrderedJson listed = OrderedJson::array();
  auto held = people_.find(owner);
  if (held == people_.end()) return listed;
  for (const OrderedJson& person : held->second) {
    const OrderedJson& meetings = person["meetings"];
    // The row is built anew, so further members a person carries stay out of the list; a list of
    // meetings is reduced to its length.
    OrderedJson row{{"id", person["id"]},
                    {"name", person["name"]},
                    {"meetings", meetings.is_array() ? OrderedJson(meetings.size()) : meetings}};
    for (const char* optional : {"last_at", "relationship"}) {
      if (person.contains(optional)) row[optional] = person[optional];
    }
    listed.push_back(std::move(row));
  }
  return listed;
}

OrderedJson FakePeople::held(const std::string& owner) const {
  auto held = people_.find(owner);
  return held == people_.end() ? OrderedJson::array() : OrderedJson(held->second);
}

// A name whose key is empty adds nobody. A name already known changes nothing either: that
// person's count of meetings is not raised.
bool FakePeople::met(const std::string& owner, const std::string& name) {
  std::string key = name_key(name);
  if (key.empty()) return false;
  std::vector<OrderedJson>& people = people_[owner];
  auto known = [&](const OrderedJson& person) { return name_key(person["name"].get_ref<const std::string&>()) == key; };
  if (std::any_of(people.begin(), people.end(), known)) return false;
  std::string id;
  // Skips ids that were seeded or that a saved merge may bring back. With a seeded "p-1", the
  // first person added here becomes "p-2".
  do {
    id = "p-" + std::to_string(next_id_++);
  } while (taken(owner, id));
  people.push_back(OrderedJson{{"id", id}, {"name", name}, {"meetings", 1}});
  return true;
}

// Returns null for an unknown owner or id. The pointer goes into the owner's vector, so it must
// not be used after a person is added to or erased from that list.
OrderedJson* FakePeople::find(const std::string& owner, const std::string& id) {
  auto held = people_.find(owner);
  if (held == people_.end()) return nullptr;
  auto it = std::find_if(held->second.begin(), held->second.end(),
                         [&](const OrderedJson& person) { return person["id"] == id; });
  return it == held->second.end() ? nullptr : &*it;
}

const OrderedJson* FakePeople::find(const std::string& owner, const std::string& id) const {
  // Casting const away is sound here because the other overload only searches and never inserts an
  // owner.
  return const_cast<FakePeople*>(this)->find(owner, id);
}

bool FakePeople::taken(const std::string& owner, const std::string& id) const {
  if (find(owner, id)) return true;
  auto merges = merges_.find(owner);
  if (merges == merges_.end()) return false;
  // Each person a merge took away is the `goes` of some merge, however deep they went.
  return std::any_of(merges->second.begin(), merges->second.end(),
                     [&](const Merge& merge) { return merge.goes["id"] == id; });
}

bool FakePeople::knows(const std::string& owner, const std::string& id) const { return find(owner, id) != nullptr; }

OrderedJson FakePeople::person(const std::string& owner, const std::string& id) const {
  // Dereferences the lookup unchecked, so an unknown id must be ruled out by the caller. The
  // answer is a copy; swapping a count for an empty list leaves the held person alone.
  OrderedJson answer = *find(owner, id);
  if (!answer["meetings"].is_array()) answer["meetings"] = OrderedJson::array();
  return answer;
}

PeopleAnswer FakePeople::rename(const std::string& owner, const std::string& id, const OrderedJson& given) {
  // The size is compared along with the members, so a body with any extra member is refused, not
  // partly obeyed.
  bool shaped = given.is_object() && is_text(given, "name") &&
                (given.size() == 1 || (given.size() == 2 && is_text(given, "merge")));
  if (!shaped) return refused(400, "a person is renamed with {name} or {name, merge}, texts, and nothing else");
  const std::string& name = given["name"].get_ref<const std::string&>();
  // A name that cannot be turned into code points counts as length 0 and so meets the same refusal
  // as an empty one.
  std::size_t length = ulvo::text::code_points(name).value_or(std::u32string()).size();
  if (length < 1 || length > max_name_code_points) return refused(400, "a name is 1 to 60 characters");
  std::string key = collapsed_name_key(name);
  if (key.empty()) return refused(400, "the name is blank");
  // The name has to pass the checks above even here, but it is not stored: the person merged into
  // keeps their own.
  if (given.contains("merge")) {
    const std::string& into = given["merge"].get_ref<const std::string&>();
    if (into == id) return refused(400, "a person cannot merge into themselves");
    if (!find(owner, into)) return refused(400, "merge names nobody");
    join(owner, id, into);
    return OrderedJson{{"id", into}, {"merged", true}};
  }
  for (const OrderedJson& other : of(owner)) {
    // The person's own entry is left out of the comparison, so they can change just the letter
    // case or spacing of their name.
    if (other["id"] != id && collapsed_name_key(other["name"].get_ref<const std::string&>()) == key) {
      return refused(409, "name taken");
    }
  }
  (*find(owner, id))["name"] = name;
  return OrderedJson{{"id", id}, {"merged", false}};
}

PeopleAnswer FakePeople::merge(const std::string& owner, const std::string& goes, const OrderedJson& given) {
  if (!given.is_object() || given.size() != 1 || !is_text(given, "into")) {
    return refused(400, "a person is merged with {into}, a text, and nothing else");
  }
  const std::string& into = given["into"].get_ref<const std::string&>();
  // Joining a person to themselves would erase the very entry that is meant to stay.
  if (into == goes) return refused(400, "a person cannot merge into themselves");
  if (!find(owner, into)) return refused(400, "into names nobody");
  join(owner, goes, into);
  return OrderedJson{{"id", into}};
}

// Needs two different known ids. Earlier merges into the person who goes stay in the list, so once
// that person is split off again, their own last merge can be split too.
void FakePeople::join(const std::string& owner, const std::string& goes_id, const std::string& into_id) {
  std::vector<OrderedJson>& people = of(owner);
  auto goes = std::find_if(people.begin(), people.end(), [&](const OrderedJson& p) { return p["id"] == goes_id; });
  OrderedJson& into = *find(owner, into_id);
  // Saved before anything below changes either person. The place is the index in the list: the
  // third person is saved with 2.
  Merge merge{into_id, *goes, static_cast<std::size_t>(goes - people.begin()), into["meetings"],
              member_or_null(into, "last_at"), member_or_null(into, "unmerge")};

  OrderedJson& kept = into["meetings"];
  const OrderedJson& moving = (*goes)["meetings"];
  if (kept.is_array() && moving.is_array()) {
    // A meeting both were in stays one meeting.
    for (const OrderedJson& meeting : moving) {
      bool held = std::any_of(kept.begin(), kept.end(), [&](const OrderedJson& k) { return k["id"] == meeting["id"]; });
      if (!held) kept.push_back(meeting);
    }
  } else {
    // With a bare count on either side there are no ids to compare, so the numbers are added: a
    // list of 3 and a count of 2 give 5. The list itself survives only in the saved merge.
    kept = meeting_count(kept) + meeting_count(moving);
  }
  // Times as the service writes them, all in UTC, compare as texts.
  if (is_text(*goes, "last_at") && (!is_text(into, "last_at") || (*goes)["last_at"] > into["last_at"])) {
    into["last_at"] = (*goes)["last_at"];
  }
  into["unmerge"] = OrderedJson{{"at", service_time_now()}};
  // Erasing shifts the entries behind it, so the references into the list must not be used from
  // here on.
  people.erase(goes);
  merges_[owner].push_back(std::move(merge));
}

PeopleAnswer FakePeople::unmerge(const std::string& owner, const std::string& id) {
  std::vector<Merge>& merges = merges_[owner];
  // Searches from the newest end. If A and then C merged into B, the first split of B brings back
  // C and the second brings back A; merges into other people are passed over.
  auto last = std::find_if(merges.rbegin(), merges.rend(), [&](const Merge& merge) { return merge.into == id; });
  if (last == merges.rend()) return refused(409, "there is no merge to split");
  Merge merge = std::move(*last);
  // A reverse iterator's base lies one element further on, so stepping once first makes it point
  // at the found merge itself. The merge was moved out beforehand because this erases its slot.
  merges.erase(std::next(last).base());

  OrderedJson& into = *find(owner, id);
  // Only these three members go back, so a new name given since the merge stays. This must come
  // before the insertion below, which can move the list and invalidate the reference.
  put_back(into, "meetings", merge.meetings);
  put_back(into, "last_at", merge.last_at);
  put_back(into, "unmerge", merge.unmerge);
  std::vector<OrderedJson>& people = of(owner);
  // Built before the insertion moves the saved person away.
  OrderedJson restored{{"id", merge.goes["id"]},
                       {"name", merge.goes["name"]},
                       {"meetings", meeting_count(merge.goes["meetings"])}};
  // Other merges may have shortened the list since: a saved place of 4 in a list of 2 becomes 2,
  // the end.
  people.insert(people.begin() + static_cast<std::ptrdiff_t>(std::min(merge.place, people.size())),
                std::move(merge.goes));
  return OrderedJson{{"restored", std::move(restored)}};
}

}  // namespace ulvo::upload::testing
