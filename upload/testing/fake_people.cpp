#include "upload/testing/fake_people.hpp"

#include <algorithm>
#include <set>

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

std::optional<std::string> misfit_meeting(const OrderedJson& meeting) {
  if (!meeting.is_object()) return "a person's meeting is an object";
  if (!is_text(meeting, "id") || !is_text(meeting, "title") || !is_text(meeting, "startedAt")) {
    return "a person's meeting has a text id, title and startedAt";
  }
  if (!meeting.contains("durationSec") || !meeting["durationSec"].is_number()) {
    return "a person's meeting has a number durationSec";
  }
  if (!absent_or_text(meeting, "note")) return "a person's meeting's note must be a text";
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
  return std::nullopt;
}

}  // namespace

std::expected<void, std::string> FakePeople::seed(const OrderedJson& given) {
  if (!given.is_object() || !is_text(given, "owner") || given["owner"].get_ref<const std::string&>().empty()) {
    return std::unexpected("the people are seeded as {owner, people}");
  }
  auto people = given.find("people");
  if (people == given.end() || !people->is_array()) return std::unexpected("the people are a list");
  std::set<std::string> ids;
  for (const OrderedJson& person : *people) {
    if (auto why = misfit_person(person)) return std::unexpected(*why);
    if (!ids.insert(person["id"].get<std::string>()).second) {
      return std::unexpected("the person " + person["id"].get<std::string>() + " is listed twice");
    }
  }
  people_[given["owner"].get<std::string>()] = people->get<std::vector<OrderedJson>>();
  return {};
}

OrderedJson FakePeople::roster(const std::string& owner) const {
  OrderedJson listed = OrderedJson::array();
  auto held = people_.find(owner);
  if (held == people_.end()) return listed;
  for (const OrderedJson& person : held->second) {
    const OrderedJson& meetings = person["meetings"];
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

bool FakePeople::met(const std::string& owner, const std::string& name) {
  std::string key = name_key(name);
  if (key.empty()) return false;
  std::vector<OrderedJson>& people = people_[owner];
  auto known = [&](const OrderedJson& person) { return name_key(person["name"].get_ref<const std::string&>()) == key; };
  if (std::any_of(people.begin(), people.end(), known)) return false;
  auto taken = [&](const std::string& id) {
    return std::any_of(people.begin(), people.end(), [&](const OrderedJson& person) { return person["id"] == id; });
  };
  std::string id;
  do {
    id = "p-" + std::to_string(next_id_++);
  } while (taken(id));
  people.push_back(OrderedJson{{"id", id}, {"name", name}, {"meetings", 1}});
  return true;
}

}  // namespace ulvo::upload::testing
