// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A BIO over a connected socket whose writes never raise SIGPIPE: a write to
// a connection the server has closed fails with EPIPE instead of killing the
// process, and the process's signal settings stay untouched. Safe from any
// thread.
#ifndef TANDREL_NET_SOCKET_BIO_H_
#define TANDREL_NET_SOCKET_BIO_H_

#include <openssl/bio.h>

namespace tandrel {

// A new BIO for `socket` that does not close it when freed, or null.
BIO* newSocketBio(int socket);

}  // namespace tandrel

#endif  // TANDREL_NET_SOCKET_BIO_H_
