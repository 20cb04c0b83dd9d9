#include "account/proof.hpp"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

namespace ulvo::account {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// OpenSSL's text for the oldest error it queued; never empty, so a failure always says something.
std::string openssl_error_text() {
  const unsigned long code = ERR_get_error();
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return std::string(text.data());
}

class OpensslRandom final : public RandomSource {
 public:
  std::expected<void, std::string> fill(std::span<unsigned char> out) override {
    // RAND_bytes takes an int count; a large request is filled in slices instead of being cut short.
    while (!out.empty()) {
      const std::size_t slice = std::min<std::size_t>(out.size(), INT_MAX);
      if (RAND_bytes(out.data(), static_cast<int>(slice)) != 1) return std::unexpected(openssl_error_text());
      out = out.subspan(slice);
    }
    return {};
  }
};

}  // namespace

RandomSource& system_random() {
  static OpensslRandom random;
  return random;
}

std::string base64url(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(value >> 18) & 0x3F]);
    out.push_back(kAlphabet[(value >> 12) & 0x3F]);
    out.push_back(kAlphabet[(value >> 6) & 0x3F]);
    out.push_back(kAlphabet[value & 0x3F]);
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    const unsigned value = bytes[i] << 16;
    out.push_back(kAlphabet[(value >> 18) & 0x3F]);
    out.push_back(kAlphabet[(value >> 12) & 0x3F]);
  } else if (rest == 2) {
    const unsigned value = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out.push_back(kAlphabet[(value >> 18) & 0x3F]);
    out.push_back(kAlphabet[(value >> 12) & 0x3F]);
    out.push_back(kAlphabet[(value >> 6) & 0x3F]);
  }
  return out;
}

std::expected<std::string, std::string> random_token(RandomSource& random, std::size_t bytes) {
  std::vector<unsigned char> drawn(bytes);
  if (auto filled = random.fill(drawn); !filled) return std::unexpected(filled.error());
  auto token = base64url(drawn);
  // The raw bytes are a secret's source; they do not outlive the call in freed memory.
  OPENSSL_cleanse(drawn.data(), drawn.size());
  return token;
}

std::string code_challenge(std::string_view verifier) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // SHA-256 cannot fail on a plain buffer short of an allocation failure inside OpenSSL, which would leave
  // length at 0 and give an empty challenge the server refuses, never a wrong one.
  EVP_Digest(verifier.data(), verifier.size(), digest.data(), &length, EVP_sha256(), nullptr);
  return base64url(std::span<const unsigned char>(digest.data(), length));
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace ulvo::account
