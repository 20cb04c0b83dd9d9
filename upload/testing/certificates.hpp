#pragma once
// Throwaway certificates for the loopback TLS peers, made with the openssl tool.

#include <filesystem>
#include <optional>

namespace ulvo::upload::testing {

struct LoopbackCertificates {
  std::filesystem::path ca;           // the CA to trust (HttpSettings::trust_ca)
  std::filesystem::path certificate;  // for IP 127.0.0.1, signed by the CA
  std::filesystem::path key;
};

// Writes a new CA and a server certificate with its key into `dir`; none when the tool failed.
std::optional<LoopbackCertificates> make_loopback_certificates(const std::filesystem::path& dir);

}  // namespace ulvo::upload::testing
