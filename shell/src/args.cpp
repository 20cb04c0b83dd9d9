/*
 * Looks up the named arguments of one command in its JSON object and words the errors about them.
 * A reason is first built from the type found, the missing key or a repeated key, and can then be
 * wrapped with the names of the argument and command. Repeated keys come from a separate ordered
 * map, indexed by the place in the JSON where they occurred, which may be absent.
 */
#include <shell/args.hpp>

#include <cctype>

namespace shell {

Args::Args(std::string_view command, const Json& args, const JsonRepeats* repeats)
    : command_(command), args_(args), repeats_(repeats) {}

Error Args::wrap(std::string_view key, std::string_view reason) const {
  return Error{"invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(reason)};
}

Error Args::missing(std::string_view key) const {
  return wrap(key, "command " + command_ + " missing required key " + std::string(key));
}

std::string Args::type_reason(std::string_view expected, const Json& found) {
  return "expected " + std::string(expected) + ", found " + std::string(json_type_name(found));
}

const Json* Args::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  auto it = args_.find(std::string(key));
  return it == args_.end() ? nullptr : &*it;
}

// Checks the argument itself, then its list elements, then deeper places. For key "items", an
// entry at "/items/2" with key "id" gives "duplicate field `id` at index 2"; one at "/items/2/sub"
// gives "... at /2/sub".
std::optional<std::string> Args::repeat_reason(std::string_view key) const {
  if (!repeats_ || repeats_->empty()) return std::nullopt;
  std::string base = "/";
  // JSON Pointer escaping keeps a "/" inside a key from reading as a level: "a/b" becomes "/a~1b".
  for (char c : key) {
    if (c == '~') base += "~0";
    else if (c == '/') base += "~1";
    else base += c;
  }
  auto field = [](const std::vector<std::string>& keys) { return "duplicate field `" + keys.front() + "`"; };
  if (auto it = repeats_->find(base); it != repeats_->end()) return field(it->second);
  // The elements of a list, in list order, then anything deeper.
  if (const Json* v = find(key); v && v->is_array()) {
    // Counting by number matters because the map sorts as text, with "/10" before "/2".
    for (std::size_t i = 0; i < v->size(); ++i) {
      if (auto it = repeats_->find(base + "/" + std::to_string(i)); it != repeats_->end())
        return field(it->second) + " at index " + std::to_string(i);
    }
  }
  // Paths below base lie together in the ordered map, so the first entry decides. The added "/"
  // keeps "/ab" from counting as below "/a".
  for (auto it = repeats_->lower_bound(base + "/"); it != repeats_->end(); ++it) {
    if (it->first.rfind(base + "/", 0) != 0) break;
    return field(it->second) + " at " + it->first.substr(base.size());
  }
  return std::nullopt;
}

}  // namespace shell
