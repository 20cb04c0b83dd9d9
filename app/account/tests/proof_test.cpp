/*
 * Checks the encoding, the challenge, the random tokens and the secret comparison behind a
 * sign-in. One set of 32 octets and its text link the tests: the table encodes it, FixedRandom
 * hands it out for a token, and the challenge is taken from the text. The system's generator has
 * no known output, so its tokens are judged by length, alphabet and the difference between two
 * draws.
 */
#include "account/proof.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

namespace ulvo::account {
namespace {

// The verifier's octets of RFC 7636's worked example.
constexpr std::array<unsigned char, 32> kVerifierOctets{116, 24,  223, 180, 151, 153, 224, 37,  79,  250, 96,
                                                        125, 216, 173, 187, 186, 22,  212, 37,  77,  105, 214,
                                                        191, 240, 91,  88,  5,   88,  83,  132, 141, 121};
// The 32 octets make ten groups of three, 40 characters, and two octets left over that take three
// more: 43 in all, with no fill.
constexpr std::string_view kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";

std::vector<unsigned char> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Says no to "+", "/" and "=", and yes to an empty text, so a length check has to go with it.
bool in_url_alphabet(std::string_view text) {
  return std::ranges::all_of(text, [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

struct Base64Case {
  std::vector<unsigned char> bytes;
  std::string text;
};
// GoogleTest finds this by the argument's type, so it must stay in the same namespace as the
// struct. It names a failed row by its size instead of dumping the bytes.
void PrintTo(const Base64Case& c, std::ostream* out) { *out << c.bytes.size() << " bytes"; }

class Base64UrlTable : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64UrlTable, UrlAlphabetWithoutFill) { EXPECT_EQ(base64url(GetParam().bytes), GetParam().text); }

// The lengths 1 to 6 go through each remainder of three. "f" is 0x66: its top six bits, 25, give
// "Z", and the last two, filled up with zeros to 32, give "g". The closing rows reach values 62
// and 63, written "-" and "_".
INSTANTIATE_TEST_SUITE_P(Values, Base64UrlTable,
                         ::testing::Values(Base64Case{{kVerifierOctets.begin(), kVerifierOctets.end()},
                                                      std::string(kVerifier)},
                                           Base64Case{{}, ""}, Base64Case{bytes_of("f"), "Zg"},
                                           Base64Case{bytes_of("fo"), "Zm8"}, Base64Case{bytes_of("foo"), "Zm9v"},
                                           Base64Case{bytes_of("foob"), "Zm9vYg"},
                                           Base64Case{bytes_of("fooba"), "Zm9vYmE"},
                                           Base64Case{bytes_of("foobar"), "Zm9vYmFy"},
                                           // Where the standard alphabet has "+" and "/".
                                           Base64Case{{0xFB, 0xFF, 0xBF}, "-_-_"}, Base64Case{{0xFB, 0xFF}, "-_8"},
                                           Base64Case{{0xFF}, "_w"}));

TEST(CodeChallenge, IsTheWorkedExample) {
  // The digest is taken over the 43 characters of the text, not over the 32 octets behind it.
  EXPECT_EQ(code_challenge(kVerifier), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
  // A SHA-256 digest has 32 bytes whatever the input, so even an empty verifier gives 43
  // characters.
  EXPECT_EQ(code_challenge("").size(), 43u);
}

// Hands out the example's octets again and again, so a token's text is known in advance.
class FixedRandom final : public RandomSource {
 public:
  std::expected<void, std::string> fill(std::span<unsigned char> out) override {
    // The index starts again at 0 for each call, so equal requests get equal bytes; a request for
    // 32 takes each octet once.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = kVerifierOctets[i % kVerifierOctets.size()];
    return {};
  }
};

class FailingRandom final : public RandomSource {
 public:
  // Fails without touching the buffer, so a token made in spite of the error could not hold random
  // bytes.
  std::expected<void, std::string> fill(std::span<unsigned char>) override {
    return std::unexpected(std::string("error:12345678:random number generator::entropy source failure"));
  }
};

TEST(RandomToken, EncodesWhatTheSourceGives) {
  FixedRandom fixed;
  const auto token = random_token(fixed, 32);
  ASSERT_TRUE(token) << token.error();
  EXPECT_EQ(*token, kVerifier);
}

// The source's text must come through unchanged, with nothing put before or after it.
TEST(RandomToken, FailingSourcePropagatesItsText) {
  FailingRandom failing;
  const auto token = random_token(failing, 48);
  ASSERT_FALSE(token);
  EXPECT_EQ(token.error(), "error:12345678:random number generator::entropy source failure");
}

struct LengthCase {
  std::size_t bytes, characters;
};
void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.bytes << " bytes"; }

class SystemTokenLengths : public ::testing::TestWithParam<LengthCase> {};

// Two draws of the same length must differ. With 16 random bytes or more, an equal pair by chance
// is too unlikely to matter.
TEST_P(SystemTokenLengths, UrlAlphabetAndNoFill) {
  const auto first = random_token(system_random(), GetParam().bytes);
  const auto second = random_token(system_random(), GetParam().bytes);
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(first->size(), GetParam().characters);
  EXPECT_TRUE(in_url_alphabet(*first)) << *first;
  EXPECT_EQ(first->find('='), std::string::npos);
  EXPECT_NE(*first, *second);
}

// 48 bytes are 16 full groups of three and give 64 characters. 16 bytes are five groups and one
// byte over, so 20 characters and two more.
INSTANTIATE_TEST_SUITE_P(Values, SystemTokenLengths, ::testing::Values(LengthCase{48, 64}, LengthCase{16, 22}));

TEST(SystemRandom, FillsEveryByte) {
  // 4 KiB of zeros coming back all zero would mean the buffer was never written.
  std::vector<unsigned char> buffer(4096, 0);
  ASSERT_TRUE(system_random().fill(buffer));
  EXPECT_TRUE(std::ranges::any_of(buffer, [](unsigned char b) { return b != 0; }));
  // Asking for no bytes is a success, not an error.
  EXPECT_TRUE(system_random().fill({}));
}

struct SecretCase {
  std::string a, b;
  bool same;
};
void PrintTo(const SecretCase& c, std::ostream* out) { *out << '"' << c.a << "\" and \"" << c.b << '"'; }

class SameSecretTable : public ::testing::TestWithParam<SecretCase> {};

// Each pair is compared both ways round, so a result that leans on the length of the first
// argument alone would show.
TEST_P(SameSecretTable, LengthsThenBytes) {
  EXPECT_EQ(same_secret(GetParam().a, GetParam().b), GetParam().same);
  EXPECT_EQ(same_secret(GetParam().b, GetParam().a), GetParam().same);
}

// "ab" is the start of "abc" and must still differ from it. The last row is built with a length of
// 3 because a plain literal would end at the zero byte; a comparison that stopped there would call
// the two equal.
INSTANTIATE_TEST_SUITE_P(Values, SameSecretTable,
                         ::testing::Values(SecretCase{"", "", true}, SecretCase{"abc", "abc", true},
                                           SecretCase{"abc", "abd", false}, SecretCase{"abc", "ab", false},
                                           SecretCase{"", "a", false}, SecretCase{"Abc", "abc", false},
                                           SecretCase{std::string("a\0b", 3), std::string("a\0c", 3), false}));

}  // namespace
}  // namespace ulvo::account
