// Strict parsing of page input, with a note of repeated keys, and dumping that never throws.
#include <shell/json.hpp>

#include <set>
#include <vector>

namespace shell {
namespace {

std::string escape_pointer_token(const std::string& token) {
  std::string out;
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

// Follows the parser's events to know where every object is and which keys it has seen. Each frame keeps
// only its own step of the path, so memory grows with the depth, not with its square; the JSON pointer is
// put together only for an object that does repeat a key.
class RepeatTracker {
 public:
  explicit RepeatTracker(JsonRepeats& notes) : notes_(notes) {}

  void on(Json::parse_event_t event, const Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open(/*object=*/true);
        break;
      case Json::parse_event_t::array_start:
        open(/*object=*/false);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!frames_.empty()) frames_.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!frames_.empty() && parsed.is_string()) {
          auto& f = frames_.back();
          auto key = parsed.get<std::string>();
          if (!f.keys.insert(key).second) notes_[pointer()].push_back(key);
          f.current_key = std::move(key);
        }
        break;
      case Json::parse_event_t::value:
        child_step();
        break;
    }
  }

 private:
  struct Frame {
    bool object;
    std::string step;  // "/key" or "/index" within the parent; "" for the root
    std::set<std::string> keys;
    std::string current_key;
    std::size_t next_index = 0;
  };

  // The step a child of the innermost container takes (and counts a list element).
  std::string child_step() {
    if (frames_.empty()) return "";
    auto& f = frames_.back();
    if (f.object) return "/" + escape_pointer_token(f.current_key);
    return "/" + std::to_string(f.next_index++);
  }

  void open(bool object) {
    auto step = child_step();
    frames_.push_back(Frame{object, std::move(step), {}, {}, 0});
  }

  std::string pointer() const {
    std::string out;
    for (const auto& f : frames_) out += f.step;
    return out;
  }

  JsonRepeats& notes_;
  std::vector<Frame> frames_;
};

std::string clean_parse_message(const std::string& what) {
  // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
  auto close = what.find("] ");
  std::string text = (what.rfind("[json.exception", 0) == 0 && close != std::string::npos) ? what.substr(close + 2)
                                                                                           : what;
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return text;
}

}  // namespace

Result<ParsedJson> parse_strict(std::string_view text) {
  auto notes = std::make_shared<JsonRepeats>();
  RepeatTracker tracker(*notes);
  try {
    Json value = Json::parse(
        text.begin(), text.end(),
        [&tracker](int, Json::parse_event_t event, Json& parsed) {
          tracker.on(event, parsed);
          return true;
        },
        /*allow_exceptions=*/true, /*ignore_comments=*/false);
    return ParsedJson{std::move(value), std::move(notes)};
  } catch (const std::exception& e) {
    return fail(clean_parse_message(e.what()));
  }
}

std::string dump_lossy(const Json& value) {
  try {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";  // only on memory exhaustion
  }
}

std::string_view json_type_name(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a list";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "binary data";
    case Json::value_t::discarded: return "nothing";
    default: return "a number";
  }
}

}  // namespace shell
