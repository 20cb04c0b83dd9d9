// Paths and locations written as text: valid UTF-8 stays, each maximal invalid subpart becomes one U+FFFD.
#include <gtest/gtest.h>

#include "app/lossy_text.hpp"

namespace ulvo::app {
namespace {

TEST(LossyText, OneReplacementPerMaximalInvalidSubpart) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"/tmp/notes.txt", "/tmp/notes.txt"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\x99"},
      {"a\x80z", "a" + r + "z"},                      // a lone continuation byte
      {"\xFF", r},
      {"/x/\xE2\x82", "/x/" + r},                     // a sequence cut short at the end is one unit
      {"\xE2\x82x", r + "x"},                         // ... and so is one cut short by an ASCII byte
      {"\xF0\x9F\x8E/", r + "/"},
      {"\xC3(", r + "("},
      {"\xC0\xAF", r + r},                            // an overlong form: each byte alone
      {"\xED\xA0\x80", r + r + r},                    // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},            // above U+10FFFF
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
  EXPECT_EQ(path_text(std::filesystem::path("/tmp/a\xE2\x82.txt")), "/tmp/a" + r + ".txt");
}

}  // namespace
}  // namespace ulvo::app
