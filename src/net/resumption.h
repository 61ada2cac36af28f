// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Resuming TLS sessions. A session of the library keeps the last TLS session
// its connections were given (a ticket under TLS 1.3, a session id under
// 1.2) and offers it when it opens a connection again: after the service
// closed an idle one, for the refill thread, on reconnect. A resumed
// handshake skips the certificate exchange and its checks, which is sound
// only because the kept session is offered to nothing but the endpoint that
// gave it: the same host, port and proxy, through the same reading of the
// trusted roots (net/trust.h). A handshake that fails, a refused certificate
// among them, drops it.
//
// Each TLS session kept is the session's own: nothing is shared between
// sessions of the library. A service that declines the offer is served by a
// full handshake, as if none had been made.
//
// Threading: one TlsResumption may serve connections on several threads at
// once (a session and its refill thread); it locks what it holds.
#ifndef TANDREL_NET_RESUMPTION_H_
#define TANDREL_NET_RESUMPTION_H_

#include <openssl/ssl.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace tandrel {

class TlsResumption {
 public:
  TlsResumption() = default;
  ~TlsResumption();
  TlsResumption(const TlsResumption&) = delete;
  TlsResumption& operator=(const TlsResumption&) = delete;

  // Drops the kept TLS session, if any.
  void forget();

  // Whether a TLS session is kept.
  bool holdsSession();

 private:
  friend void prepareResumption(SSL*, const std::shared_ptr<TlsResumption>&, const std::string&,
                                uint64_t);
  friend int keepNewSession(SSL*, SSL_SESSION*);
  void offer(SSL* ssl, const std::string& route, uint64_t generation);
  void keep(SSL_SESSION* session, const std::string& route, uint64_t generation);

  std::mutex lock_;
  SSL_SESSION* kept_ = nullptr;  // one reference of its own
  std::string route_;            // the endpoint it came from
  uint64_t generation_ = 0;      // the reading of the roots that checked its certificate
};

// Makes clients of `ctx` hand each new TLS session to the TlsResumption of
// the connection that got it, and keep none in the context itself. Called
// once, on a context not yet shared.
void enableResumption(SSL_CTX* ctx);

// Before the handshake of `ssl`: offers what `resumption` keeps, if it was
// got from `route` (the host, port and proxy it names) through the roots
// of `generation`, and lets the TLS sessions `ssl` is given replace it.
// Null `resumption` does nothing.
void prepareResumption(SSL* ssl, const std::shared_ptr<TlsResumption>& resumption,
                       const std::string& route, uint64_t generation);

}  // namespace tandrel

#endif  // TANDREL_NET_RESUMPTION_H_
