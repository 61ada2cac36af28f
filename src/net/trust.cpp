// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "net/resumption.h"
#include "platform/platform.h"

namespace tandrel {
namespace {

// What the default roots are read from: the two variables OpenSSL reads.
std::string trustConfiguration() {
  std::string key;
  for (const char* name : {X509_get_default_cert_file_env(), X509_get_default_cert_dir_env()}) {
    const char* value = std::getenv(name);
    key += value != nullptr ? "=" + std::string(value) : "-";
    key += '\n';
  }
  return key;
}

// OpenSSL works out a certificate's extensions (its key identifiers, basic
// constraints, purposes) the first time a chain check asks, and stores them
// in the certificate. Doing it for every root now, while only this thread
// sees them, leaves handshakes that share the roots nothing to write.
void settleRoots(X509_STORE* store) {
  STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(store);
  for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
    X509* root = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
    if (root != nullptr) X509_check_purpose(root, -1, 0);
  }
}

SSL_CTX* newClientContext() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    SSL_CTX_free(ctx);
    return nullptr;
  }
  // The default store honours SSL_CERT_FILE and SSL_CERT_DIR. A store that
  // cannot be loaded trusts nothing, so the handshake fails later with a
  // clear code instead of the context failing here.
  SSL_CTX_set_default_verify_paths(ctx);
  addSystemRoots(ctx);
  settleRoots(SSL_CTX_get_cert_store(ctx));
  ERR_clear_error();  // a bundle that is missing or unreadable is told of by the handshake
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Read-ahead: a socket read takes whatever has arrived, up to the TLS
  // read buffer, rather than each record's header and then its body in two
  // reads. The reads of the answer wait on the socket only when the TLS
  // layer asked for more (SSL_ERROR_WANT_READ), which it does only once the
  // bytes it holds are used up. The buffer keeps its default size (one
  // record): a larger one moves its unread bytes to its front for every
  // record and costs more than the reads it saves.
  SSL_CTX_set_read_ahead(ctx, 1);
  enableResumption(ctx);
  return ctx;
}

// The context shared now, and what it was read for. Never freed: the
// process's last connection may close while the process exits.
struct Shared {
  std::mutex lock;
  SSL_CTX* ctx = nullptr;  // one reference of its own
  std::string configuration;
  uint64_t generation = 0;  // also how many times the roots were read
};

Shared& shared() {
  static Shared* state = new Shared;
  return *state;
}

}  // namespace

TrustedContext sharedClientContext() {
  std::string configuration = trustConfiguration();
  Shared& state = shared();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.ctx == nullptr || state.configuration != configuration) {
    SSL_CTX* made = newClientContext();
    if (made == nullptr) return {nullptr, 0};
    SSL_CTX_free(state.ctx);  // connections still open on it keep their own references
    state.ctx = made;
    state.configuration = std::move(configuration);
    ++state.generation;
  }
  SSL_CTX_up_ref(state.ctx);
  return {state.ctx, state.generation};
}

void forgetTrust(uint64_t generation) {
  Shared& state = shared();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.ctx == nullptr || state.generation != generation) return;
  SSL_CTX_free(state.ctx);
  state.ctx = nullptr;
}

uint64_t trustReadings() {
  Shared& state = shared();
  std::lock_guard<std::mutex> hold(state.lock);
  return state.generation;
}

}  // namespace tandrel
