// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "make_cert.h"

#include <fcntl.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

namespace labservice {
namespace {

// Lifetime of both certificates in days: 365 × 24 × 60 × 60 = 31,536,000 seconds are added to
// notAfter, and the same number is printed in the closing message.
constexpr long kValidDays = 365;

// Deleters for the unique_ptr aliases below, so keys and certificates are freed on every early
// return of makeCertificate and makeCertificates.
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

// The first OpenSSL error in words, for a message; empties the queue.
std::string openSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  // A zero code means nothing was queued, for example when a step failed without recording an
  // OpenSSL error.
  if (code == 0) return "unknown error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Builds one v3 extension from a configuration-style value such as "critical,CA:TRUE" and appends
// it at the end of the certificate's list (-1). The signer is the issuer in the context and `cert`
// is the subject, which "hash" and "keyid:always" read their keys from. The extension is freed
// here whether or not adding it succeeded.
bool addExtension(X509* cert, X509* signer, int nid, const char* value) {
  X509V3_CTX context;
  // No configuration database is attached, so values cannot refer to configuration sections.
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, signer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  if (!extension) return false;
  bool added = X509_add_ext(cert, extension, -1) == 1;
  X509_EXTENSION_free(extension);
  return added;
}

// A certificate for `key` named `name`: the self-signed authority when
// `authority` is null, else a server certificate signed by it.
Cert makeCertificate(EVP_PKEY* key, const std::string& name, X509* authority,
                     EVP_PKEY* authorityKey) {
  Cert cert(X509_new());
  if (!cert) return nullptr;
  X509* c = cert.get();
  // 63 random bits with BN_RAND_TOP_ANY give a non-negative serial below 2^63 that fits in eight
  // octets. The && chain stops at the first failing step.
  BIGNUM* serial = BN_new();
  bool ok = X509_set_version(c, X509_VERSION_3) == 1 && serial &&
            BN_rand(serial, 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) == 1 &&
            BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(c)) != nullptr;
  // Freed on every path: BN_to_ASN1_INTEGER has already written the value into the certificate's
  // own serial field.
  BN_free(serial);
  // An hour back, so that a clock slightly behind still accepts it.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(c), -60L * 60) &&
       X509_gmtime_adj(X509_getm_notAfter(c), kValidDays * 24 * 60 * 60) &&
       X509_NAME_add_entry_by_txt(X509_get_subject_name(c), "CN", MBSTRING_UTF8,
                                  reinterpret_cast<const unsigned char*>(name.c_str()), -1, -1,
                                  0) == 1 &&
       X509_set_pubkey(c, key) == 1;
  // A self-signed authority is its own signer, so its issuer name equals its subject name.
  X509* signer = authority ? authority : c;
  ok = ok && X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1 &&
       addExtension(c, signer, NID_subject_key_identifier, "hash");
  // The authority needs CA:TRUE and keyCertSign so that clients accept it as the issuer of
  // server.pem.
  if (!authority) {
    ok = ok && addExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    // The authority key identifier links to the subject key identifier the authority got above.
    // The subject alternative names are the hosts the closing message lists.
    ok = ok && addExtension(c, signer, NID_authority_key_identifier, "keyid:always") &&
         addExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(c, signer, NID_key_usage, "critical,digitalSignature") &&
         addExtension(c, signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(c, signer, NID_subject_alt_name,
                      "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1");
  }
  // Signing comes last because any later change would invalidate the signature. The authority's
  // key signs when one is given; otherwise the certificate's own key signs.
  ok = ok && X509_sign(c, authorityKey ? authorityKey : key, EVP_sha256()) > 0;
  // On any failure the partly built certificate is freed by Cert and null is returned.
  return ok ? std::move(cert) : nullptr;
}

// Creates `path` (never replacing a file) with `mode` and writes the
// certificate or the key into it. Returns "" or why it failed.
std::string writeNew(const std::string& path, mode_t mode, X509* cert, EVP_PKEY* key) {
  // O_EXCL fails with EEXIST even if the file appeared after makeCertificates checked for it, so
  // nothing is ever replaced. The umask still applies to `mode` here.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  if (fd < 0) return path + ": " + std::strerror(errno);
  // The umask may only take permissions away; a key gets exactly 0600.
  if (key && fchmod(fd, mode) != 0) {
    std::string why = path + ": " + std::strerror(errno);
    close(fd);
    return why;
  }
  // Once fdopen succeeds, the FILE owns the descriptor and fclose closes it. If fdopen fails, the
  // descriptor must still be closed by hand.
  FILE* file = fdopen(fd, "w");
  if (!file) {
    close(fd);
    return path + ": " + std::strerror(errno);
  }
  // A non-null `cert` selects the certificate. Otherwise the key is written without a cipher. A
  // failed write leaves the partial file behind.
  bool written = cert ? PEM_write_X509(file, cert) == 1
                      : PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose always runs, and its result counts, because buffered PEM text is only flushed there.
  bool closed = std::fclose(file) == 0;
  if (!written || !closed) return path + ": cannot be written";
  return "";
}

// A path as a shell reads it back: unquoted when it only holds safe
// characters, else in single quotes.
std::string shellWord(const std::string& text) {
  // For example, /tmp/certs/ca.pem is returned unchanged, "/my dir/ca.pem" becomes '/my
  // dir/ca.pem', and a quote inside becomes '\'' within the quotes. An empty string becomes ''.
  if (!text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                              "0123456789/._-+,:@%") == std::string::npos) {
    return text;
  }
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Returns exit status 1, so callers can write `return fail(...)`.
int fail(const std::string& message) {
  std::cerr << "tandrel-lab-service: " << message << "\n";
  return 1;
}

}  // namespace

int makeCertificates(const std::string& dir) {
  // EEXIST is accepted so an existing folder can be reused. Only the last component is created, so
  // missing parents fail here.
  if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
    return fail("cannot create the folder " + dir + ": " + std::strerror(errno));
  }
  char resolved[PATH_MAX];
  // The absolute path makes the printed commands work from any working directory.
  if (!realpath(dir.c_str(), resolved)) return fail(dir + ": " + std::strerror(errno));
  std::string base = resolved;
  std::string caFile = base + "/ca.pem", certFile = base + "/server.pem",
              keyFile = base + "/server.key";
  // All three files are checked before any key is made, so an existing file stops the run with
  // nothing written.
  for (const std::string& file : {caFile, certFile, keyFile}) {
    if (access(file.c_str(), F_OK) == 0) {
      return fail(file + " exists already; remove it or choose another folder");
    }
  }

  Key caKey(EVP_EC_gen("P-256"));
  Key serverKey(EVP_EC_gen("P-256"));
  if (!caKey || !serverKey) return fail("cannot make a key: " + openSslError());
  Cert ca = makeCertificate(caKey.get(), "tandrel-lab-service throwaway CA", nullptr, nullptr);
  // The server certificate is made only if the authority exists, because it is signed with it.
  Cert server = ca ? makeCertificate(serverKey.get(), "localhost", ca.get(), caKey.get()) : nullptr;
  if (!ca || !server) return fail("cannot make the certificates: " + openSslError());

  // The key first: without it the certificates are of no use.
  std::string why = writeNew(keyFile, 0600, nullptr, serverKey.get());
  // Each write runs only if the one before succeeded. Files already written stay on disk, so a
  // rerun stops at the exists check until they are removed.
  if (why.empty()) why = writeNew(certFile, 0644, server.get(), nullptr);
  if (why.empty()) why = writeNew(caFile, 0644, ca.get(), nullptr);
  if (!why.empty()) return fail(why);

  // caKey is never written and is freed when this function returns.
  std::cout << "Wrote a throwaway certificate authority and a server certificate for localhost,\n"
               "127.0.0.1 and ::1, valid for "
            << kValidDays << " days, into " << base
            << ".\n"
               "The authority's own key was not kept: it signs nothing else.\n"
               "\n"
               "Trust the authority in the client (libTandrel, tandrel, curl):\n"
               "  SSL_CERT_FILE="
            << shellWord(caFile)
            << "\n"
               "Start the service with:\n"
               "  tandrel-lab-service --cert "
            << shellWord(certFile) << " --key " << shellWord(keyFile) << "\n";
  return 0;
}

}  // namespace labservice
