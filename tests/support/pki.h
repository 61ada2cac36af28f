// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Throwaway certificate authority and server identities for the test suite.
//
// Everything is generated fresh in each test process (EC P-256, SHA-256,
// valid from an hour ago until tomorrow), so no key material lives in the
// repository and nothing expires under us. The test main() creates one Pki
// before any test runs and points SSL_CERT_FILE at the trusted CA, which makes
// it the only root the library (and any default-configured OpenSSL client)
// trusts. After that the global instance is read-only, so it may be read from
// any thread.
#ifndef TANDREL_TESTS_SUPPORT_PKI_H_
#define TANDREL_TESTS_SUPPORT_PKI_H_

#include <string>

namespace tandrel::test {

// The server identities a TestPeer can present.
enum class Identity {
  Localhost,           // signed by the trusted CA, SAN DNS:localhost
  OtherName,           // signed by the trusted CA, SAN DNS:other.example
  UntrustedLocalhost,  // SAN DNS:localhost, but signed by a CA nobody trusts
  TestHosts,           // signed by the trusted CA for the sandbox's own host names
                       // (Sandbox::kHostEntries) and the addresses ::1 and 127.0.0.2
};

struct Pki {
  std::string dir;              // directory holding every file below
  std::string caFile;           // trusted CA certificate (PEM)
  std::string untrustedCaFile;  // CA certificate that is never trusted (PEM)

  // PEM file with the leaf certificate for `id`.
  std::string certFile(Identity id) const;
  // PEM file with the unencrypted private key for `id`.
  std::string keyFile(Identity id) const;

  // Generates both CAs and all leaves into the existing directory `dir`.
  // Throws std::runtime_error carrying the OpenSSL error on failure.
  static Pki create(const std::string& dir);
};

// "; <error>" for each entry of this thread's OpenSSL error queue, which it
// leaves empty.
std::string drainOpenSslErrors();

// Makes `pki` the process-wide instance returned by pki(). Called once by the
// test main() before any test starts.
void installPki(Pki pki);

// The process-wide instance. Aborts if installPki() has not run, since every
// TLS test would otherwise fail in confusing ways.
const Pki& pki();

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_PKI_H_
