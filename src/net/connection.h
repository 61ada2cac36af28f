// One TLS connection to the service: the socket, the TLS session bound to it
// and the context it came from. A Connection is owned by one session and used
// by one thread at a time; opening connections from several threads at once
// is safe.
//
// Every wait is bounded: setting up a connection by the connect limit, each
// read and write by the stall limit (see net/time_limits.h). A signal that
// interrupts a system call never ends a wait early or fails it: the call is
// made again, for the time left.
#ifndef TANDREL_NET_CONNECTION_H_
#define TANDREL_NET_CONNECTION_H_

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "net/proxy.h"
#include "net/service_host.h"
#include "net/time_limits.h"

namespace tandrel {

// Where a session connects to, the way there and the limits it keeps, fixed
// when the session is created.
struct Endpoint {
  ServiceAddress address;
  TimeLimits limits;
  ProxyRoute route;  // straight to the service unless it names a proxy
};

// The library's settings as they stand now.
Endpoint currentEndpoint();

// Allocated with malloc once the handshake has succeeded; released only by
// closeConnection(). A Connection that exists has its socket, ssl and ctx set.
struct Connection {
  int socket;  // -1 stands for none; non-blocking
  SSL* ssl;
  SSL_CTX* ctx;
  int stallMs;  // the longest a read or write may make no progress; 0: no limit
};

// Looks up the host (IPv4) and connects a TCP socket to the port, trying each
// address found in turn until one connects, all within `limitMs` from now
// runs out (0: no limit). Returns the non-blocking descriptor, or -1 after
// writing the diagnostic line of the last failure to standard error and a
// description for people to *failure.
int connectSocket(const ServiceAddress& address, int limitMs, std::string* failure);

// Connects (through the endpoint's proxy, when it names one: a CONNECT
// tunnel to the service) and runs the TLS handshake, verifying that the
// server's certificate chains to a trusted root and names the host. A proxy
// that refuses the tunnel gives ERROR_CONNECT with no console line. Returns 0 and stores the new
// Connection in *connection, or ERROR_CONNECT / ERROR_TLS_* leaving it as is
// and describing the failure for people in *failure.
// REQUIRES: *connection is null.
int openConnection(const Endpoint& endpoint, Connection** connection, std::string* failure);

// Waits, within the stall limit, until the first bytes of an answer can be
// read. Right after a request has gone out nothing can have arrived yet, so
// waiting first spares a read that would only find the socket empty. Returns
// false, with *failure describing it, when the service sent nothing in time.
bool awaitAnswer(Connection& connection, std::string* failure);

// Reads at most `capacity` bytes. Returns how many (at least 1), or 0 or less
// when the connection ended, failed or stalled, with *failure describing it.
int tlsRead(Connection& connection, char* buffer, int capacity, std::string* failure);

// Writes all of `bytes`. Returns false when the connection failed or stalled
// first, with *failure describing it; part of the bytes may have gone out.
bool tlsWriteAll(Connection& connection, std::string_view bytes, std::string* failure);

// Sends one TLS close notification (without waiting for the server's),
// releases the TLS session, context and socket, and frees the record.
// Null does nothing.
void closeConnection(Connection* connection);

}  // namespace tandrel

#endif  // TANDREL_NET_CONNECTION_H_
