// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "pki.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace tandrel::test {
namespace {

// KeyFree and CertFree let unique_ptr release OpenSSL keys and certificates on every path out of
// issue() and create(), including when check() throws partway through.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* c) const { X509_free(c); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyFree>;
using CertPtr = std::unique_ptr<X509, CertFree>;

// Builds an exception message from `what` plus the whole OpenSSL error queue,
// leaving the queue empty.
[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error("test PKI: " + what + drainOpenSslErrors());
}

// Turns OpenSSL's status results into exceptions; `what` names the failed step in the message,
// followed by the drained error queue.
void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

KeyPtr newKey() {
  // EVP_EC_gen returns null on failure rather than throwing, hence the check.
  KeyPtr key(EVP_EC_gen("P-256"));
  check(key != nullptr, "EC key generation");
  return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  // The context takes both issuer and subject so that "hash" and "keyid:always" can be computed
  // from their keys; for a self-signed CA both are the same certificate.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // `value` uses OpenSSL's config syntax, such as "critical,CA:TRUE"; if parsing fails, the value
  // itself becomes the error message.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, value);
  const int added = X509_add_ext(cert, ext, -1);
  // Freed before `added` is checked, so the extension is released even when adding it failed.
  X509_EXTENSION_free(ext);
  check(added == 1, "X509_add_ext");
}

// Issues a certificate for `subjectKey` named `cn`. With no issuer the
// certificate is a self-signed CA; otherwise it is a server leaf for `san`.
CertPtr issue(EVP_PKEY* subjectKey, const std::string& cn, X509* issuerCert,
              EVP_PKEY* issuerKey, const char* san) {
  CertPtr cert(X509_new());
  check(cert != nullptr, "X509_new");
  X509* c = cert.get();
  // Version 3 is needed for any of the extensions added below.
  check(X509_set_version(c, X509_VERSION_3) == 1, "X509_set_version");

  // Random serials keep the issuer/serial pair unique across the two CAs.
  BIGNUM* serial = BN_new();
  // 63 random bits with the top bit left free give a positive serial below 2^63, which fits in
  // eight bytes.
  check(serial != nullptr && BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1,
        "serial number");
  // The serial is freed before the check, so it does not leak when check() throws.
  const bool serialSet = BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(c)) != nullptr;
  BN_free(serial);
  check(serialSet, "serial number");

  // Backdated an hour so small clock differences never make it "not yet valid".
  check(X509_gmtime_adj(X509_getm_notBefore(c), -60L * 60) != nullptr, "notBefore");
  // notAfter is 24 hours from now; with notBefore an hour back, the certificate is valid for 25
  // hours in all.
  check(X509_gmtime_adj(X509_getm_notAfter(c), 24L * 60 * 60) != nullptr, "notAfter");

  X509_NAME* name = X509_get_subject_name(c);
  // A length of -1 means the CN is read up to its terminating NUL; loc -1 appends the entry.
  check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1,
                                   0) == 1,
        "subject CN");
  check(X509_set_pubkey(c, subjectKey) == 1, "X509_set_pubkey");

  // For a CA, the issuer is the certificate itself, so the subject name set above also becomes the
  // issuer name; the CN must therefore be added before this line.
  X509* issuer = issuerCert ? issuerCert : c;
  check(X509_set_issuer_name(c, X509_get_subject_name(issuer)) == 1, "issuer name");
  // Every certificate gets a subject key identifier; the leaves' "keyid:always" below needs it on
  // their CA, or parsing fails and throws.
  addExtension(c, issuer, NID_subject_key_identifier, "hash");
  if (issuerCert == nullptr) {
    addExtension(c, issuer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(c, issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    addExtension(c, issuer, NID_authority_key_identifier, "keyid:always");
    addExtension(c, issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(c, issuer, NID_key_usage, "critical,digitalSignature");
    addExtension(c, issuer, NID_ext_key_usage, "serverAuth");
    // `san` is used only for leaves; the CAs pass nullptr.
    addExtension(c, issuer, NID_subject_alt_name, san);
  }

  // Without an issuer key the certificate signs itself with its own key.
  check(X509_sign(c, issuerKey ? issuerKey : subjectKey, EVP_sha256()) > 0, "X509_sign");
  return cert;
}

// Writes the certificate when one is given, and otherwise the private key, unencrypted. "w"
// replaces any earlier file. fclose is checked too, because buffered output may fail only when it
// is flushed.
void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) fail("cannot create " + path);
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  if (std::fclose(f) != 0 || !ok) fail("cannot write " + path);
}

const char* baseName(Identity id) {
  switch (id) {
    case Identity::Localhost:
      return "localhost";
    case Identity::OtherName:
      return "other-example";
    case Identity::UntrustedLocalhost:
      return "untrusted-localhost";
    case Identity::TestHosts:
      return "test-hosts";
  }
  // Reached only for a value outside the enum's four cases.
  std::abort();
}

std::optional<Pki>& globalPki() {
  // Empty until installPki() assigns it.
  static std::optional<Pki> instance;
  return instance;
}

}  // namespace

std::string Pki::certFile(Identity id) const {
  // For example, dir "/tmp/x" and Identity::Localhost give "/tmp/x/localhost.crt".
  return dir + "/" + baseName(id) + ".crt";
}

std::string Pki::keyFile(Identity id) const {
  return dir + "/" + baseName(id) + ".key";
}

Pki Pki::create(const std::string& dir) {
  Pki p;
  p.dir = dir;
  p.caFile = dir + "/trusted-ca.crt";
  p.untrustedCaFile = dir + "/untrusted-ca.crt";

  KeyPtr caKey = newKey();
  // Both CAs are self-signed with CA:TRUE. Only the first one's file becomes caFile.
  CertPtr ca = issue(caKey.get(), "Tandrel Test CA", nullptr, nullptr, nullptr);
  KeyPtr rogueKey = newKey();
  CertPtr rogue = issue(rogueKey.get(), "Tandrel Untrusted CA", nullptr, nullptr, nullptr);
  writePem(p.caFile, ca.get(), nullptr);
  writePem(p.untrustedCaFile, rogue.get(), nullptr);

  struct Leaf {
    Identity id;
    const char* cn;
    const char* san;
    X509* issuer;
    EVP_PKEY* issuerKey;
  };
  // UntrustedLocalhost carries the same name as Localhost but chains to the rogue CA. TestHosts
  // covers two names and two addresses in one SAN list.
  const Leaf leaves[] = {
      {Identity::Localhost, "localhost", "DNS:localhost", ca.get(), caKey.get()},
      {Identity::OtherName, "other.example", "DNS:other.example", ca.get(), caKey.get()},
      {Identity::UntrustedLocalhost, "localhost", "DNS:localhost", rogue.get(), rogueKey.get()},
      {Identity::TestHosts, "two-addresses.test",
       "DNS:two-addresses.test,DNS:six-only.test,IP:::1,IP:127.0.0.2", ca.get(), caKey.get()},
  };
  for (const Leaf& leaf : leaves) {
    // Each leaf gets a key of its own.
    KeyPtr key = newKey();
    CertPtr cert = issue(key.get(), leaf.cn, leaf.issuer, leaf.issuerKey, leaf.san);
    writePem(p.certFile(leaf.id), cert.get(), nullptr);
    writePem(p.keyFile(leaf.id), nullptr, key.get());
  }
  return p;
}

std::string drainOpenSslErrors() {
  std::string errors;
  char buf[256];
  // ERR_get_error pops the oldest entry and returns 0 once the queue is empty, which ends the
  // loop.
  while (unsigned long e = ERR_get_error()) {
    // Each message is truncated to fit the buffer, 255 characters plus the NUL.
    ERR_error_string_n(e, buf, sizeof buf);
    errors += "; ";
    errors += buf;
  }
  return errors;
}

void installPki(Pki pki) {
  // Replaces any instance installed earlier.
  globalPki() = std::move(pki);
}

const Pki& pki() {
  const std::optional<Pki>& p = globalPki();
  if (!p) {
    std::fputs("tandrel::test::pki() used before the test main() created it\n", stderr);
    std::abort();
  }
  return *p;
}

}  // namespace tandrel::test
