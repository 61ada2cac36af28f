// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/resumption.h"

#include <new>
#include <utility>

namespace tandrel {
namespace {

// What one connection's TLS session carries: where new TLS sessions go.
struct Receiver {
  std::shared_ptr<TlsResumption> resumption;
  std::string route;
  uint64_t generation;
};

void freeReceiver(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
  delete static_cast<Receiver*>(data);
}

int receiverIndex() {
  static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, freeReceiver);
  return index;
}

}  // namespace

TlsResumption::~TlsResumption() { SSL_SESSION_free(kept_); }

void TlsResumption::forget() {
  std::lock_guard<std::mutex> hold(lock_);
  SSL_SESSION_free(kept_);
  kept_ = nullptr;
}

bool TlsResumption::holdsSession() {
  std::lock_guard<std::mutex> hold(lock_);
  return kept_ != nullptr;
}

void TlsResumption::offer(SSL* ssl, const std::string& route, uint64_t generation) {
  std::lock_guard<std::mutex> hold(lock_);
  if (kept_ == nullptr || route != route_ || generation != generation_) return;
  if (SSL_SESSION_is_resumable(kept_) == 1) SSL_set_session(ssl, kept_);  // takes its own reference
}

void TlsResumption::keep(SSL_SESSION* session, const std::string& route, uint64_t generation) {
  std::lock_guard<std::mutex> hold(lock_);
  SSL_SESSION_free(kept_);
  kept_ = session;
  route_ = route;
  generation_ = generation;
}

// Called by OpenSSL when a connection is given a TLS session it could resume
// (during the handshake under TLS 1.2, on a ticket's arrival under 1.3).
// Returning 1 takes over OpenSSL's reference.
int keepNewSession(SSL* ssl, SSL_SESSION* session) {
  auto* receiver = static_cast<Receiver*>(SSL_get_ex_data(ssl, receiverIndex()));
  if (receiver == nullptr) return 0;
  receiver->resumption->keep(session, receiver->route, receiver->generation);
  return 1;
}

void enableResumption(SSL_CTX* ctx) {
  receiverIndex();
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(ctx, keepNewSession);
}

void prepareResumption(SSL* ssl, const std::shared_ptr<TlsResumption>& resumption,
                       const std::string& route, uint64_t generation) {
  if (resumption == nullptr) return;
  resumption->offer(ssl, route, generation);
  auto* receiver = new (std::nothrow) Receiver{resumption, route, generation};
  if (receiver != nullptr && SSL_set_ex_data(ssl, receiverIndex(), receiver) != 1) delete receiver;
}

}  // namespace tandrel
