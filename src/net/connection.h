// One TLS connection to the service host on port 443: the socket, the TLS
// session bound to it and the context it came from. A Connection is owned by
// one session and used by one thread at a time; opening connections from
// several threads at once is safe.
#ifndef TANDREL_NET_CONNECTION_H_
#define TANDREL_NET_CONNECTION_H_

#include <openssl/ssl.h>

#include <string>

namespace tandrel {

// Allocated with malloc once the handshake has succeeded; released only by
// closeConnection(). A Connection that exists has all three fields set.
struct Connection {
  int socket;  // -1 stands for none
  SSL* ssl;
  SSL_CTX* ctx;
};

// Resolves `host` (IPv4, first address only) and connects a TCP socket to
// port 443. Returns the descriptor, or -1 after writing a diagnostic line to
// standard error.
int connectSocket(const std::string& host);

// Connects and runs the TLS handshake, verifying that the server's certificate
// chains to a trusted root and names `host`. Returns 0 and stores the new
// Connection in *connection, or ERROR_CONNECT / ERROR_TLS_* leaving it as is.
// REQUIRES: *connection is null.
int openConnection(const std::string& host, Connection** connection);

// Sends one TLS close notification (without waiting for the server's),
// releases the TLS session, context and socket, and frees the record.
// Null does nothing.
void closeConnection(Connection* connection);

}  // namespace tandrel

#endif  // TANDREL_NET_CONNECTION_H_
