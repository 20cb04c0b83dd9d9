/*
 * Writes an extension file, then runs one chain of openssl commands that makes a self-signed CA
 * and a server certificate signed by it.
 */
#include "upload/testing/certificates.hpp"

#include <cstdlib>
#include <fstream>
#include <string>

namespace ulvo::upload::testing {

std::optional<LoopbackCertificates> make_loopback_certificates(const std::filesystem::path& dir) {
  // The temporary stream closes at the end of this statement, so the file is complete before
  // openssl reads it.
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
  // P-256 keys: an RSA key takes the tool most of a second to make.
  const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  std::string script =
      "cd '" + dir.string() + "' && "
      "openssl req -x509 " + key + " -keyout ca.key -out ca.pem -days 1 -subj '/CN=Ulvo Test CA' && "
      "openssl req " + key + " -keyout server.key -out server.csr -subj '/CN=127.0.0.1' && "
      "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 1 "
      "-extfile ext.cnf";
  // The parentheses make the redirection cover each command in the chain.
  if (std::system(("(" + script + ") >/dev/null 2>&1").c_str()) != 0) return std::nullopt;
  return LoopbackCertificates{dir / "ca.pem", dir / "server.pem", dir / "server.key"};
}

}  // namespace ulvo::upload::testing
