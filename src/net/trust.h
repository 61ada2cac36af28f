// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The TLS client context that every connection of the process shares, one
// for the trust configuration in force: the roots SSL_CERT_FILE and
// SSL_CERT_DIR name (or OpenSSL's own default place), and on Windows those of
// the system's certificate stores. Reading and parsing a system bundle takes
// tens of milliseconds and most of a megabyte; sharing it makes that a cost
// of the process rather than of every session and every reopened connection.
//
// The context is made on first use, under a lock, so any thread may ask for
// it. Before it is shared, each root has the extensions OpenSSL caches
// lazily inside a certificate worked out (its key identifiers among them):
// concurrent handshakes that check chains against the same root then only
// read them.
//
// What the roots were read from is looked at on every request: a changed
// SSL_CERT_FILE or SSL_CERT_DIR gives connections opened after the change a
// context of its own, read afresh. A connection whose server certificate was
// refused drops the context it used (forgetTrust()), so the next connection
// reads the roots again and sees a root the administrator has added since,
// without the program being restarted.
#ifndef TANDREL_NET_TRUST_H_
#define TANDREL_NET_TRUST_H_

#include <openssl/ssl.h>

#include <cstdint>

namespace tandrel {

// A reference to the shared context and which reading of the roots it holds.
struct TrustedContext {
  SSL_CTX* ctx;         // one reference, the caller's: SSL_CTX_free() gives it back
  uint64_t generation;  // different for every reading of the roots in the process
};

// The context for the trust configuration in force now, read on first use.
// Returns {nullptr, 0} when no context could be made (out of memory).
// Safe from any thread.
TrustedContext sharedClientContext();

// Makes the next sharedClientContext() read the roots again, if the context
// of `generation` is still the one shared; connections open on it keep it
// until they close. Safe from any thread.
void forgetTrust(uint64_t generation);

// How many times the roots have been read in this process.
uint64_t trustReadings();

}  // namespace tandrel

#endif  // TANDREL_NET_TRUST_H_
