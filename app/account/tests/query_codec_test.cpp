/*
 * Checks how query values are written and read back. There are two encodings, one for addresses
 * and one for form bodies, and a single decoder that has to undo both. The builders with_query and
 * form_encode join pairs on top of these and leave the keys as they are. The tables also fix what
 * happens to broken escapes and to bytes that are not UTF-8.
 */
#include "account/query_codec.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace ulvo::account {
namespace {

// One value with its two encodings: query as encode_query_value writes it, form as it stands after
// "k=" in a form body.
struct EncodeCase {
  std::string value, query, form;
};
void PrintTo(const EncodeCase& c, std::ostream* out) { *out << c.query; }

class EncodeTable : public ::testing::TestWithParam<EncodeCase> {};

TEST_P(EncodeTable, QueryAndFormDifferOnlyWhereTheyShould) {
  const auto& row = GetParam();
  EXPECT_EQ(encode_query_value(row.value), row.query);
  // form_encode takes pairs only, so the value goes in under a key that needs no encoding, and
  // "k=" is put before the expected text.
  const std::array<QueryPair, 1> pair{QueryPair{"k", row.value}};
  EXPECT_EQ(form_encode(pair), "k=" + row.form);
  // One pass of the decoder undoes either encoding.
  EXPECT_EQ(decode_query_value(row.query), row.value);
  EXPECT_EQ(decode_query_value(row.form), row.value);
}

// The first row holds the differences: a space is %20 in a query and "+" in a form, "*" is %2A
// against "*", and "~" is "~" against %7E. A real "+" is %2B in both, which lets the decoder read
// a bare one as a space. The last row gives its length so that the zero byte is kept.
INSTANTIATE_TEST_SUITE_P(
    Values, EncodeTable,
    ::testing::Values(EncodeCase{"a b*~\xC3\xA9/", "a%20b%2A~%C3%A9%2F", "a+b*%7E%C3%A9%2F"},
                      EncodeCase{"Desktop \xC2\xB7 2026-01-05", "Desktop%20%C2%B7%202026-01-05",
                                 "Desktop+%C2%B7+2026-01-05"},
                      EncodeCase{"http://127.0.0.1:53170/callback", "http%3A%2F%2F127.0.0.1%3A53170%2Fcallback",
                                 "http%3A%2F%2F127.0.0.1%3A53170%2Fcallback"},
                      EncodeCase{"+&=%", "%2B%26%3D%25", "%2B%26%3D%25"}, EncodeCase{"", "", ""},
                      EncodeCase{"AZaz09-._", "AZaz09-._", "AZaz09-._"},
                      EncodeCase{std::string("\0\x7F", 2), "%00%7F", "%00%7F"}));

// Only values are encoded: "raw key" keeps its space, so the caller must pass keys that can stand
// in an address as they are.
TEST(WithQuery, JoinsEncodedValuesAndKeepsKeys) {
  const std::array<QueryPair, 3> pairs{QueryPair{"redirect_uri", "http://127.0.0.1:53170/callback"},
                                       QueryPair{"state", "a b"}, QueryPair{"raw key", "~*"}};
  EXPECT_EQ(with_query("https://api.example/authorize", pairs),
            "https://api.example/authorize?redirect_uri=http%3A%2F%2F127.0.0.1%3A53170%2Fcallback&state=a%20b"
            "&raw key=~%2A");
  // The question mark is written even with no pairs to follow it.
  EXPECT_EQ(with_query("https://x/a", {}), "https://x/a?");
  const std::array<QueryPair, 1> empty_value{QueryPair{"hint", ""}};
  // An empty value keeps its key and equals sign and is not dropped.
  EXPECT_EQ(with_query("https://x/a", empty_value), "https://x/a?hint=");
}

TEST(FormEncode, JoinsPairsAndKeepsKeys) {
  const std::array<QueryPair, 3> pairs{QueryPair{"grant_type", "authorization_code"},
                                       QueryPair{"device_name", "Desktop \xC2\xB7 2026-01-05"},
                                       QueryPair{"a~b", "~"}};
  EXPECT_EQ(form_encode(pairs), "grant_type=authorization_code&device_name=Desktop+%C2%B7+2026-01-05&a~b=%7E");
  // With no pairs the body is empty, with no stray "&" or "=".
  EXPECT_EQ(form_encode({}), "");
}

struct DecodeCase {
  std::string raw, decoded;
};
void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.raw; }

class DecodeTable : public ::testing::TestWithParam<DecodeCase> {};

// Each "+" becomes a space before the escapes are read. "a%2Bb+c" first turns into "a%2Bb c" and
// then "a+b c"; the other way round, the plus from %2B would be lost as a space.
TEST_P(DecodeTable, DecodesOncePlusFirst) { EXPECT_EQ(decode_query_value(GetParam().raw), GetParam().decoded); }

// A percent sign without two hex digits after it stays: in "%%41" the first is kept and the rest
// gives "A". "%2541" stops at "%41", as there is no second pass. Bytes that are not valid UTF-8
// become U+FFFD, but only once the escapes are joined, so "%C3%a9" is é while "%C3" alone is
// replaced.
INSTANTIATE_TEST_SUITE_P(Values, DecodeTable,
                         ::testing::Values(DecodeCase{"a%2Bb+c", "a+b c"},         //
                                           DecodeCase{"%zz", "%zz"},               //
                                           DecodeCase{"x%4", "x%4"},               //
                                           DecodeCase{"%FF", "\xEF\xBF\xBD"},      //
                                           DecodeCase{"%a\xC3\xA9", "%a\xC3\xA9"},  //
                                           DecodeCase{"%2541", "%41"},             //
                                           DecodeCase{"a%2fb", "a/b"},             //
                                           DecodeCase{"%", "%"},                   //
                                           DecodeCase{"100%", "100%"},             //
                                           DecodeCase{"%4+", "%4 "},               //
                                           DecodeCase{"%%41", "%A"},               //
                                           DecodeCase{"%C3%a9", "\xC3\xA9"},       //
                                           DecodeCase{"%C3", "\xEF\xBF\xBD"},      //
                                           DecodeCase{"\xFF", "\xEF\xBF\xBD"},     //
                                           DecodeCase{"%00", std::string("\0", 1)},
                                           DecodeCase{"", ""}));

}  // namespace
}  // namespace ulvo::account
