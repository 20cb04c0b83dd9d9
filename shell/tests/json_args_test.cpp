// Strict JSON from pages and the argument decoder's texts.
#include <gtest/gtest.h>

#include <shell/args.hpp>
#include <shell/json.hpp>

namespace shell {
namespace {

// Follows raw page text through parse_strict into a value plus notes of repeated keys, and then
// through Args into a typed value or an error text. The notes map the JSON pointer of an object to
// the keys that occur more than once in it. Args gets them as a raw pointer, so each test keeps
// the parse result alive next to the Args built from it. Error texts are compared word for word,
// so a change of wording fails here.
TEST(StrictJson, RefusesWhatIsNotValidJsonAndNeverThrows) {
  const char* bad[] = {
      "",                     // nothing
      "{",                    // cut short
      "{\"a\":1,}",           // trailing comma
      "{\"a\":1} x",          // text after the value
      "{\"a\":\"\\ud800\"}",  // lone high surrogate
      "{\"a\":\"\\udc00\"}",  // lone low surrogate
      "{\"a\":\"\\ud800\\u0041\"}",  // high surrogate followed by a non-surrogate
      "{\"a\":\"\xff\"}",     // invalid UTF-8
      "{\"a\":\"\xc3\"}",     // UTF-8 cut inside a sequence
      "{\"a\":1 /* c */}",    // comments
      "{'a':1}",              // single quotes
      "{\"a\":NaN}",
  };
  for (const char* text : bad) {
    auto r = parse_strict(text);
    EXPECT_FALSE(r.has_value()) << text;
    if (!r) {
      EXPECT_EQ(r.error().text.find('\n'), std::string::npos);
      // With start position 0, rfind can match only at the very beginning, so npos means the text
      // does not open with the library's exception tag.
      EXPECT_EQ(r.error().text.rfind("[json.exception", 0), std::string::npos) << r.error().text;
    }
  }
  // The valid counterpart of the lone halves above: d83d and de00 combine to 0x10000 + (0x3d <<
  // 10) + 0x200 = 0x1f600, which is f0 9f 98 80 in UTF-8.
  auto pair = parse_strict("{\"a\":\"\\ud83d\\ude00\"}");
  ASSERT_TRUE(pair.has_value());
  EXPECT_EQ(pair->value["a"], "\xF0\x9F\x98\x80");
}

TEST(StrictJson, RepeatedKeyKeepsTheLaterValueAndIsNoted) {
  auto r = parse_strict(R"({"token":"a","x":{"k":1,"k":2},"list":[{"e":1},{"e":1,"e":2}],"token":"b"})");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->value["token"], "b");
  EXPECT_EQ(r->value["x"]["k"], 2);
  EXPECT_EQ(r->value["list"][1]["e"], 2);
  // A repeated key counts once: the record keeps its first place.
  EXPECT_EQ(r->value.size(), 3u);
  EXPECT_EQ(r->value.begin().key(), "token");
  // The empty pointer is the root object. The second list element has index 1, hence /list/1; the
  // first one repeats nothing and gets no entry.
  JsonRepeats expected{{"", {"token"}}, {"/x", {"k"}}, {"/list/1", {"e"}}};
  EXPECT_EQ(*r->repeats, expected);

  auto clean = parse_strict(R"({"a":{"b":[1,{"c":2}]}})");
  ASSERT_TRUE(clean.has_value());
  EXPECT_TRUE(clean->repeats->empty());
}

TEST(StrictJson, DeepNestingIsNoThreat) {
  // A page may send anything: deep nesting must neither exhaust the stack nor grow the repeat notes with the
  // square of the depth.
  constexpr int depth = 50000;
  std::string lists = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_TRUE(parse_strict(lists).has_value());
  std::string objects;
  for (int i = 0; i < depth; ++i) objects += "{\"a\":";
  objects += "{\"k\":1,\"k\":2}";
  for (int i = 0; i < depth; ++i) objects += "}";
  auto r = parse_strict(objects);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->repeats->size(), 1u);
  // Each level adds the two characters "/a", so the single note has a path of 100000 characters. A
  // path stored for every level would add up to about 2.5 billion.
  EXPECT_EQ(r->repeats->begin()->first.size(), 2u * depth);
}

TEST(StrictJson, PointerTokensAreEscaped) {
  auto r = parse_strict(R"({"a/b":{"z":1,"z":1},"t~":{"y":1,"y":2}})");
  ASSERT_TRUE(r.has_value());
  // A slash separates pointer tokens, so inside a key it is written ~1, and the tilde itself ~0.
  // Unescaped, "a/b" would read as b inside a.
  JsonRepeats expected{{"/a~1b", {"z"}}, {"/t~0", {"y"}}};
  EXPECT_EQ(*r->repeats, expected);
}

TEST(StrictJson, DumpReplacesInvalidUtf8) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xffb" would be
  // one escape, not a byte and a letter.
  Json j = {{"path", std::string("/tmp/a\xff" "b")}};
  EXPECT_EQ(dump_lossy(j), "{\"path\":\"/tmp/a\xEF\xBF\xBD" "b\"}");
}

struct ArgCase {
  const char* args;
  const char* key;
  const char* kind;  // "bool", "number", "string", "strings", "optional-string"
  const char* expected;  // the value as JSON, or the error text
};

// Reduces a row to one string, so that values and errors share one expected column: a value is
// dumped as JSON, with quotes around a string, and an error is its bare text.
std::string decode(const ArgCase& c) {
  auto parsed = parse_strict(c.args);
  if (!parsed) return "parse: " + parsed.error().text;
  Args args("probe", parsed->value, parsed->repeats.get());
  std::string kind = c.kind;
  auto show = [](auto r) -> std::string {
    if (!r) return r.error().text;
    return Json(*r).dump();
  };
  if (kind == "bool") return show(args.required<bool>(c.key));
  // Reading as double turns an integer into a floating value, which the dump writes with a
  // fraction: 3 gives 3.0.
  if (kind == "number") return show(args.required<double>(c.key));
  if (kind == "string") return show(args.required<std::string>(c.key));
  if (kind == "strings") return show(args.required<std::vector<std::string>>(c.key));
  // There are two layers here: the outer result says whether decoding worked, the inner optional
  // whether a value was given. An absent key and null both end as "none", but a wrong type is
  // still an error.
  if (kind == "optional-string") {
    auto r = args.optional<std::string>(c.key);
    if (!r) return r.error().text;
    return *r ? Json(**r).dump() : "none";
  }
  return "unknown kind";
}

TEST(Args, DecodingTable) {
  const ArgCase cases[] = {
      {R"({"on":true})", "on", "bool", "true"},
      {R"({})", "on", "bool", "invalid args `on` for command `probe`: command probe missing required key on"},
      {R"({"on":"yes"})", "on", "bool", "invalid args `on` for command `probe`: expected a boolean, found a string"},
      {R"({"on":null})", "on", "bool", "invalid args `on` for command `probe`: expected a boolean, found null"},
      {R"({"name":null})", "name", "string", "invalid args `name` for command `probe`: expected a string, found null"},
      {R"({"name":5})", "name", "string", "invalid args `name` for command `probe`: expected a string, found a number"},
      {R"({"name":[]})", "name", "string", "invalid args `name` for command `probe`: expected a string, found a list"},
      {R"({"name":{}})", "name", "string", "invalid args `name` for command `probe`: expected a string, found an object"},
      {R"({"h":3})", "h", "number", "3.0"},
      {R"({"h":2.5})", "h", "number", "2.5"},
      {R"({"h":-1e3})", "h", "number", "-1000.0"},
      {R"({"h":"3"})", "h", "number", "invalid args `h` for command `probe`: expected a number, found a string"},
      {R"({"ids":["a","b"]})", "ids", "strings", R"(["a","b"])"},
      {R"({"ids":["a",2]})", "ids", "strings", "invalid args `ids` for command `probe`: expected a string, found a number at index 1"},
      {R"({"ids":[null]})", "ids", "strings", "invalid args `ids` for command `probe`: expected a string, found null at index 0"},
      {R"({"ids":"a"})", "ids", "strings", "invalid args `ids` for command `probe`: expected a list, found a string"},
      {R"({"hint":null})", "hint", "optional-string", "none"},
      {R"({})", "hint", "optional-string", "none"},
      {R"({"hint":"x"})", "hint", "optional-string", "\"x\""},
      {R"({"hint":1})", "hint", "optional-string", "invalid args `hint` for command `probe`: expected a string, found a number"},
      {R"({"name":"a","name":"b"})", "name", "string", "\"b\""},
      {R"({"name":"x","extra":1})", "name", "string", "\"x\""},  // unknown keys are ignored
  };
  for (const auto& c : cases) EXPECT_EQ(decode(c), c.expected) << c.args << " " << c.key;
}

struct Offer {
  std::string id;
};

// Joins the ids of all elements, so the result shows which value of a repeated key was read: "a"
// and then "c" give "ac". Its error texts are bare; record puts the key and the command in front.
std::expected<Offer, std::string> read_offer_list(const Json& v) {
  if (!v.is_array()) return std::unexpected("expected a list, found " + std::string(json_type_name(v)));
  Offer o;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("eventId")) return std::unexpected("missing field `eventId`");
    o.id += e["eventId"].get<std::string>();
  }
  return o;
}

TEST(Args, RecordReaderWrapsItsTextAndCanRefuseRepeats) {
  auto parsed = parse_strict(R"({"offers":[{"eventId":"a"},{"eventId":"b","eventId":"c"}]})");
  ASSERT_TRUE(parsed.has_value());
  Args args("schedule", parsed->value, parsed->repeats.get());
  auto lenient = args.record<Offer>("offers", read_offer_list);
  ASSERT_TRUE(lenient.has_value());
  EXPECT_EQ(lenient->id, "ac");  // the later value
  // The same data and reader now fail, because the notes hold eventId under /offers/1. The index
  // in the text is counted within the argument.
  auto strict = args.record<Offer>("offers", read_offer_list, Args::Repeats::refuse);
  ASSERT_FALSE(strict.has_value());
  EXPECT_EQ(strict.error().text, "invalid args `offers` for command `schedule`: duplicate field `eventId` at index 1");

  auto bad = parse_strict(R"({"offers":[{"title":"x"}]})");
  Args bad_args("schedule", bad->value, bad->repeats.get());
  EXPECT_EQ(bad_args.record<Offer>("offers", read_offer_list).error().text,
            "invalid args `offers` for command `schedule`: missing field `eventId`");
  EXPECT_EQ(bad_args.record<Offer>("nothing", read_offer_list).error().text,
            "invalid args `nothing` for command `schedule`: command schedule missing required key nothing");

  // A repeat elsewhere in the arguments does not refuse this record.
  auto other = parse_strict(R"({"x":1,"x":2,"offers":[{"eventId":"a"}]})");
  // Here x repeats in the root object, whose pointer is empty and so does not lie under /offers.
  Args other_args("schedule", other->value, other->repeats.get());
  EXPECT_TRUE(other_args.record<Offer>("offers", read_offer_list, Args::Repeats::refuse).has_value());
}

}  // namespace
}  // namespace shell
