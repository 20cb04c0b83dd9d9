/*
 * Checks the conversion between JSON and the records of an upload: requests coming in, answers of
 * the service, and results going out. Request readers take a value that is already parsed, while
 * service readers take the raw body and the secrets to keep out of messages. The readers accept an
 * object by key or an array by position, and they return a failure as text instead of throwing.
 * Service bodies also pass a limit on nesting, tested on parse_service_json and again through
 * read_held. The writers are compared as exact strings, so key order and spacing are part of what
 * is fixed here.
 */
#include <gtest/gtest.h>

#include "upload/records.hpp"

namespace ulvo::upload {
namespace {

// Throws on malformed text, so the literals passed to it must be valid JSON; only their shape is
// under test.
Json parse(const char* text) { return Json::parse(text); }

// Reads `text` and gives "" on success or the reader's message.
template <typename Reader>
std::string outcome(Reader reader, const char* text) {
  auto read = reader(text);
  return read ? "" : read.error();
}

TEST(LiveRequestReader, ObjectArrayAndErrors) {
  // An unknown key such as "extra" is passed over, and a missing lang reads the same as a null
  // one.
  auto ok = read_live_request(parse(R"({"apiBase":"b","token":"t","recordingId":"r","path":"p","extra":{}})"));
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->api_base, "b");
  EXPECT_FALSE(ok->lang);
  EXPECT_FALSE(read_live_request(parse(R"({"apiBase":"b","token":"t","recordingId":"r","path":"p","lang":null})"))->lang);
  EXPECT_EQ(*read_live_request(parse(R"(["b","t","r","p","de"])"))->lang, "de");

  // A key given twice in `req` keeps its later value, as the shell's parser gives it.
  auto twice = read_live_request(parse(R"({"apiBase":"b","token":"a","token":"z","recordingId":"r","path":"p"})"));
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->token, "z");

  // Parses first, because outcome hands its reader plain text while this reader wants a value.
  auto reader = [](const char* text) { return read_live_request(parse(text)); };
  EXPECT_EQ(outcome(reader, R"("text")"), "invalid type: string, expected struct LiveRequest");
  // By position the length must be exact: lang may be left out as a key, but in an array its place
  // has to be filled, with null if need be.
  EXPECT_EQ(outcome(reader, R"(["b","t","r","p"])"), "invalid length 4, expected struct LiveRequest with 5 elements");
  EXPECT_EQ(outcome(reader, R"(["b","t","r","p",null,1])"),
            "invalid length 6, expected struct LiveRequest with 5 elements");
  EXPECT_EQ(outcome(reader, R"({"apiBase":"b","recordingId":"r","path":"p"})"),
            "missing field `token` of struct LiveRequest");
  // The message names the key and the JSON type, never the value.
  std::string wrong = outcome(reader, R"({"apiBase":"b","token":12345,"recordingId":"r","path":"p"})");
  EXPECT_EQ(wrong, "invalid type: number, expected a string at `token` of struct LiveRequest");
}

TEST(UploadRequestReader, NumbersAndOptionalFields) {
  const char* base = R"("apiBase":"b","token":"t","recordingId":"r","path":"p","client":"{}")";
  auto with = [&](const std::string& extra) {
    // The comma is added only when something follows. With an empty extra a trailing comma would
    // make the parser throw, and the missing interruptions would never reach the reader.
    return read_upload_request(Json::parse("{" + std::string(base) + (extra.empty() ? "" : ",") + extra + "}"));
  };
  // The count is signed, so -1 is accepted. A whole number is fine for the seconds and becomes
  // 61.0, and null counts as absent.
  auto ok = with(R"("interruptions":-1,"durationSec":61,"wallClockSec":null)");
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->interruptions, -1);
  EXPECT_EQ(*ok->duration_sec, 61.0);
  EXPECT_FALSE(ok->wall_clock_sec);
  EXPECT_FALSE(ok->mime);

  // interruptions must be written as an integer and fit 64 signed bits. 1e3 is refused although it
  // equals 1000, because the parser makes it a floating point number. 9223372036854775807 is the
  // largest value that fits, and one more is refused. The empty row shows that the field is
  // required.
  struct Case {
    std::string extra;
    bool ok;
  } cases[] = {
      {R"("interruptions":1.5)", false},
      {R"("interruptions":1e3)", false},
      {R"("interruptions":9223372036854775807)", true},
      {R"("interruptions":9223372036854775808)", false},
      {R"("interruptions":-9223372036854775808)", true},
      {"", false},
      {R"("interruptions":0,"durationSec":"61")", false},
      {R"("interruptions":0,"durationSec":1e300)", true},
      {R"("interruptions":0,"mime":3)", false},
  };
  for (const Case& c : cases) EXPECT_EQ(with(c.extra).has_value(), c.ok) << c.extra;

  // client must be a string even when its content is JSON, as in the base text above, where it is
  // the string "{}".
  auto client_object = read_upload_request(
      parse(R"({"apiBase":"b","token":"t","recordingId":"r","path":"p","interruptions":0,"client":{"a":1}})"));
  ASSERT_FALSE(client_object);
  EXPECT_EQ(client_object.error(), "invalid type: object, expected a string at `client` of struct UploadRequest");

  // All ten places are given, with null in optional ones. The fifth holds 1.5, which interruptions
  // would refuse, so the positions follow an order of their own.
  auto positional = read_upload_request(parse(R"(["b","t","r","p",1.5,null,2,"audio/ogg","c",null])"));
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_EQ(*positional->mime, "audio/ogg");
  EXPECT_EQ(positional->client, "c");
  EXPECT_EQ(read_upload_request(parse(R"(["b"])")).error(),
            "invalid length 1, expected struct UploadRequest with 10 elements");
}

TEST(HeldReader, DefaultsNullsAndDuplicates) {
  // Both keys may be missing: no streams and a max of 0. The second argument lists the secrets,
  // none here.
  auto empty = read_held("{}", {});
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->held.empty());
  EXPECT_EQ(empty->max, 0u);

  // Blanks around the body do no harm. The second stream has only its number, so its reach is 0;
  // the third is given by position and may stop before reach.
  auto full = read_held(R"( {"held":[{"stream":2,"chunks":[5,6],"reach":11},{"stream":3},[4,[1]]],"max":9} )", {});
  ASSERT_TRUE(full) << full.error();
  ASSERT_EQ(full->held.size(), 3u);
  EXPECT_EQ(full->held[0].chunks, (std::vector<std::uint64_t>{5, 6}));
  EXPECT_EQ(full->held[1].reach, 0u);
  EXPECT_EQ(full->held[2].stream, 4u);
  EXPECT_EQ(full->held[2].chunks, (std::vector<std::uint64_t>{1}));
  // By position, the list of streams comes first and max second.
  EXPECT_EQ(read_held("[[],3]", {})->max, 3u);

  // Stricter than the request readers: null does not stand for a missing list or reach, and a
  // repeated key is an error instead of the later value winning. A stream number is required and
  // must fit 32 bits, so 4294967296 is one too many. Text after the closing brace is left to the
  // parser to refuse.
  struct Case {
    const char* body;
    const char* message;  // a prefix of the reader's message
  } cases[] = {
      {R"({"max":5.5})", "invalid type: floating point number, expected an unsigned integer at `max`"},
      {R"({"max":-1})", "invalid value: a negative integer"},
      {R"({"held":null})", "invalid type: null, expected a list at `held`"},
      {R"({"max":1,"max":2})", "the key `max` occurs twice"},
      {R"({"held":[{"stream":1,"reach":1,"reach":2}]})", "the key `reach` occurs twice"},
      {R"({"held":[{"chunks":[]}]})", "missing field `stream` of struct HeldStream"},
      {R"({"held":[[]]})", "invalid length 0, expected struct HeldStream with 3 elements"},
      {R"({"held":[{"stream":4294967296}]})", "invalid value: an integer above 4294967295"},
      {R"({"held":[{"stream":1,"chunks":null}]})", "invalid type: null, expected a list at `chunks`"},
      {R"({"held":[{"stream":1,"reach":null}]})", "invalid type: null"},
      {R"({} x)", "[json.exception.parse_error"},
      {R"("held")", "invalid type: string, expected struct Held"},
  };
  for (const Case& c : cases) {
    auto read = read_held(c.body, {});
    ASSERT_FALSE(read) << c.body;
    EXPECT_TRUE(read.error().starts_with(c.message)) << c.body << " gave " << read.error();
  }
}

TEST(BegunAndAnswerReaders, RequiredAndOptionalFields) {
  // A null totalParts and a missing one both read as absent, while have is required even when it
  // is empty. The part numbers keep the order they came in: 2, then 1.
  auto begun = read_begun(R"({"uploadId":"u","partSize":8,"totalParts":null,"have":[2,1]})", {});
  ASSERT_TRUE(begun) << begun.error();
  EXPECT_FALSE(begun->total_parts);
  EXPECT_EQ(begun->have, (std::vector<std::uint32_t>{2, 1}));
  EXPECT_FALSE(read_begun(R"({"uploadId":"u","partSize":8,"have":[]})", {})->total_parts);
  EXPECT_EQ(*read_begun(R"(["u",8,3,[]])", {})->total_parts, 3u);
  EXPECT_EQ(read_begun(R"({"uploadId":"u","partSize":8,"totalParts":1})", {}).error(),
            "missing field `have` of struct Begun");
  EXPECT_EQ(read_begun(R"(["u",8,3])", {}).error(), "invalid length 3, expected struct Begun with 4 elements");

  // An unknown key is ignored and a null error reads as absent.
  auto answer = read_answer(R"({"status":"uploaded","error":null,"other":[1]})", {});
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer->status, "uploaded");
  EXPECT_FALSE(answer->error);
  EXPECT_EQ(read_answer("[1]", {}).error(), "invalid length 1, expected struct Answer with 2 elements");
  // Bodies that are not JSON must come back as a failure the caller can test, not as an exception.
  EXPECT_FALSE(read_answer("", {}));
  EXPECT_FALSE(read_answer("plain text", {}));
}

TEST(ServiceReaderMessages, NeverCarryAStatusOrALineBreakOrTheToken) {
  // nlohmann quotes its last token without bound; the reader's message goes through quote_body.
  auto line_break = read_begun("\"HTTP 410\n", {});
  ASSERT_FALSE(line_break);
  EXPECT_EQ(line_break.error().find("HTTP 410"), std::string::npos) << line_break.error();
  EXPECT_EQ(line_break.error().find('\n'), std::string::npos);

  // The token stands near the start, ahead of 600 filler letters, so shortening the message cannot
  // be relied on to drop it.
  std::string body = "\"HTTP 410 secret-token " + std::string(600, 'g');
  auto read = read_begun(body, Secrets{{"secret-token"}});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().find("HTTP 410"), std::string::npos);
  EXPECT_EQ(read.error().find('\n'), std::string::npos);
  EXPECT_EQ(read.error().find("secret-token"), std::string::npos);
  // The ellipsis checked below takes three bytes in UTF-8, which leaves at most 300 for the text
  // before it.
  EXPECT_LE(read.error().size(), 303u);
  EXPECT_TRUE(read.error().ends_with("\xE2\x80\xA6"));
}

// Nesting is refused before nlohmann builds a level of it: a body of nothing but "[" would otherwise cost
// hundreds of megabytes and seconds.
TEST(ServiceJson, NestingDeeperThanSixtyFourLevelsIsRefused) {
  // Puts inner inside the deepest list, so the result is depth levels plus whatever inner adds.
  auto lists = [](std::size_t depth, std::string inner = "") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += R"({"a":)";
    return text + "1" + std::string(depth, '}');
  };
  const std::string too_deep = "arrays and objects nest deeper than 64 levels";
  struct Case {
    const char* what;
    std::string body;
    std::string error;  // empty: read
  } cases[] = {
      {"64 lists", lists(64), ""},
      {"65 lists", lists(65), too_deep},
      {"64 objects", objects(64), ""},
      {"65 objects", objects(65), too_deep},
      {"lists and objects mixed, 65 levels", "[" + objects(32) + "," + lists(1, objects(63)) + "]", too_deep},
      {"65 levels one after the other, 64 at most at once", "[" + lists(63) + "," + lists(63) + "]", ""},
      {"a 4 MiB body of [", std::string(4 * 1024 * 1024, '['), too_deep},
      {"brackets inside a string", lists(64, R"("[[{{[[{{")"), ""},
      {"an escaped quote keeps the string open", lists(64, R"("\"[[{{")"), ""},
      {"an escaped backslash closes it", R"(["\\",)" + lists(64) + "]", too_deep},
      {"closing brackets in excess", lists(64) + "]]]", "[json.exception.parse_error"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_service_json(c.body, {});
    if (c.error.empty()) {
      EXPECT_TRUE(parsed) << c.what << ": " << parsed.error();
    } else {
      ASSERT_FALSE(parsed) << c.what;
      // Only the opening is compared, since the parser adds position and detail after its tag.
      EXPECT_TRUE(parsed.error().starts_with(c.error)) << c.what << " gave " << parsed.error();
    }
  }
  // Compared in full this time: nothing is put before or after the sentence.
  EXPECT_EQ(parse_service_json(lists(65), {}).error(), too_deep);
  // A reader carries it as it carries the parser's own words.
  EXPECT_EQ(read_held(R"({"held":)" + lists(64) + "}", {}).error(), too_deep);
}

TEST(Writers, KeyOrderAbsentKeysAndCompactForm) {
  // The values go in as bytes, status, error. An absent text drops its key altogether.
  EXPECT_EQ(write_upload_result({700, "uploaded", std::nullopt}), R"({"bytes":700,"status":"uploaded"})");
  EXPECT_EQ(write_upload_result({1, std::nullopt, "e"}), R"({"bytes":1,"error":"e"})");
  EXPECT_EQ(write_upload_result({0, {}, {}}), R"({"bytes":0})");
  // Unlike the upload result, an absent failure is written as null, so the key failed is there in
  // both outcomes.
  EXPECT_EQ(write_live_result({2, 30, 10, 25, std::nullopt}),
            R"({"sent":2,"held":30,"before":10,"reach":25,"failed":null})");
  EXPECT_EQ(write_live_result({0, 0, 0, 0, "upload failed: x"}),
            R"({"sent":0,"held":0,"before":0,"reach":0,"failed":"upload failed: x"})");
  // Invalid UTF-8 in a text is replaced, never thrown about.
  EXPECT_EQ(write_upload_result({0, std::string("a\xFF"), {}}), "{\"bytes\":0,\"status\":\"a\xEF\xBF\xBD\"}");
}

}  // namespace
}  // namespace ulvo::upload
