// Paths, device names and service bodies written as text: valid UTF-8 stays, each maximal invalid subpart
// becomes one U+FFFD.
#include <gtest/gtest.h>

#include "ulvo/text/lossy_utf8.hpp"

namespace ulvo::text {
namespace {

const std::string r = "\xEF\xBF\xBD";

struct Case {
  const char* name;
  std::string in, out;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class LossyUtf8 : public ::testing::TestWithParam<Case> {};

TEST_P(LossyUtf8, OneReplacementPerMaximalInvalidSubpart) {
  EXPECT_EQ(lossy_utf8(GetParam().in), GetParam().out);
}

// Reading code points follows the same rules: a text lossy_utf8 leaves alone reads, and writes back as it was;
// any other reads as none.
TEST_P(LossyUtf8, CodePointsReadExactlyTheValidTexts) {
  const Case& c = GetParam();
  std::optional<std::u32string> points = code_points(c.in);
  ASSERT_EQ(points.has_value(), c.in == c.out);
  if (points) {
    EXPECT_EQ(utf8_of(*points), c.in);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LossyUtf8,
    ::testing::Values(
        Case{"empty", "", ""},
        Case{"ascii", "/tmp/notes.txt", "/tmp/notes.txt"},
        Case{"nul_stays", std::string("a\0b", 3), std::string("a\0b", 3)},
        Case{"valid_mixed", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99",
             "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99"},
        // The edges of each well-formed range stay.
        Case{"edges_valid", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
                            "\xF4\x8F\xBF\xBF",
             "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF\xF0\x90\x80\x80"
             "\xF4\x8F\xBF\xBF"},
        Case{"lone_continuation", "a\x80z", "a" + r + "z"},
        Case{"never_a_lead", "\xFF\xFE\xF5\x80", r + r + r + r},
        // A sequence cut short is one unit, whatever ends it.
        Case{"cut_at_the_end", "/x/\xE2\x82", "/x/" + r},
        Case{"cut_by_ascii", "\xE2\x82x", r + "x"},
        Case{"cut_four_byte", "\xF0\x9F\x8E/", r + "/"},
        Case{"cut_two_byte", "\xC3(", r + "("},
        Case{"cut_by_a_lead", "\xE2\xE2\x82\xAC", r + "\xE2\x82\xAC"},
        // Overlong forms, surrogates and code points above U+10FFFF: each byte alone.
        Case{"overlong_two", "\xC0\xAF\xC1\xBF", r + r + r + r},
        Case{"overlong_three", "\xE0\x9F\xBF", r + r + r},
        Case{"overlong_four", "\xF0\x80\x80\x80", r + r + r + r},
        Case{"surrogate", "\xED\xA0\x80", r + r + r},
        Case{"above_10FFFF", "\xF4\x90\x80\x80", r + r + r + r}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CodePoints, OnePerCharacterWhateverItsLength) {
  EXPECT_EQ(code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\x99"), std::u32string(U"a\u00E9\u20AC\U0001F399"));
  EXPECT_EQ(utf8_of(U"\u0418\u0432\u0430\u043D"), "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD");
}

TEST(PathText, IsThePathsBytesAsLossyText) {
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/a\xE2\x82.txt")), "/tmp/a" + r + ".txt");
}

}  // namespace
}  // namespace ulvo::text
