#pragma once
// The proof values of a sign-in: random tokens from the system's generator and the PKCE S256 challenge.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ulvo::account {

class RandomSource {
 public:
  virtual ~RandomSource() = default;
  // Fills every byte, or fails with a text; never a weaker fallback.
  virtual std::expected<void, std::string> fill(std::span<unsigned char> out) = 0;
};

// OpenSSL's generator, seeded by the system. Its failure text is OpenSSL's own error string.
RandomSource& system_random();

// RFC 4648 section 5, without "=" fill.
std::string base64url(std::span<const unsigned char> bytes);
// `bytes` random bytes, base64url: 48 give 64 characters, 16 give 22.
std::expected<std::string, std::string> random_token(RandomSource& random, std::size_t bytes);
// base64url(SHA-256 of the verifier's characters): 43 characters.
std::string code_challenge(std::string_view verifier);
// Lengths first, then the bytes in constant time.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace ulvo::account
