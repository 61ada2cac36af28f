// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One TLS connection to the service: the socket, the TLS session bound to it
// and the context it came from. A Connection is owned by one session and used
// by one thread at a time; opening connections from several threads at once
// is safe.
//
// Every wait is bounded: setting up a connection by the connect limit, each
// read and write by the stall limit (see net/time_limits.h). A signal that
// interrupts a system call never ends a wait early or fails it: the call is
// made again, for the time left. A CallControl given to a connection (or to
// the opening of one) ends any of its waits at once when the call is stopped.
#ifndef TANDREL_NET_CONNECTION_H_
#define TANDREL_NET_CONNECTION_H_

#include <openssl/ssl.h>

#include <string>
#include <string_view>

#include "net/call_control.h"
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
// The same for another service: the time limits and proxy as they stand
// now, and `address` instead of the service host setting.
Endpoint endpointFor(ServiceAddress address);

// Allocated with malloc once the handshake has succeeded; released only by
// closeConnection(). A Connection that exists has its socket, ssl and ctx set.
struct Connection {
  int socket;  // -1 stands for none; non-blocking
  SSL* ssl;
  SSL_CTX* ctx;
  int stallMs;  // the longest a read or write may make no progress; 0: no limit
  // The session's control of its calls, which every wait watches; may be null.
  CallControl* control;
};

// Looks up the host (see net/resolver.h) and connects a TCP socket to the
// port, trying each address found, IPv6 and IPv4 in the resolver's order,
// until one connects, all within `limitMs` from now (0: no limit). Each
// address may take an equal share of the time left, so that one that drops
// connections silently leaves time for the rest. The socket sends TCP
// keep-alive probes and each write at once (no Nagle delay). Returns the
// non-blocking descriptor, or -1 after writing the diagnostic line of the
// last failure to standard error and a description for people to *failure.
// A call stopped through `control` returns -1 as soon as it is, with no
// line written.
int connectSocket(const ServiceAddress& address, int limitMs, std::string* failure,
                  const CallControl* control = nullptr);

// Connects (through the endpoint's proxy, when it names one: a CONNECT
// tunnel to the service) and runs the TLS handshake, verifying that the
// server's certificate chains to a trusted root and names the host. A proxy
// that refuses the tunnel gives ERROR_CONNECT with no console line. Returns 0 and stores the new
// Connection in *connection, or ERROR_CONNECT / ERROR_TLS_* leaving it as is
// and describing the failure for people in *failure. A call stopped through
// `control` ends the wait it is in and gives ERROR_ABORTED; the connection
// made keeps `control` for its own waits.
// REQUIRES: *connection is null.
int openConnection(const Endpoint& endpoint, Connection** connection, std::string* failure,
                   CallControl* control = nullptr);

// The description for people of a call that `control` stopped.
std::string stoppedFailure(const CallControl& control);

// Waits, within the stall limit, until the first bytes of an answer can be
// read. Right after a request has gone out nothing can have arrived yet, so
// waiting first spares a read that would only find the socket empty. Returns
// false, with *failure describing it, when the service sent nothing in time.
bool awaitAnswer(Connection& connection, std::string* failure);

// What tlsRead() returns when its wait ended with nothing to show: the stall
// limit ran out, or the call was stopped.
constexpr int kReadStalled = -2;

// Reads at most `capacity` bytes. Returns how many (at least 1); 0 when the
// connection ended under the TLS layer (the service closed it, with or
// without TLS's close notification, or the system reports it reset or
// broken); kReadStalled when it stalled (or was stopped); -1 when TLS itself
// failed. *failure then describes it.
int tlsRead(Connection& connection, char* buffer, int capacity, std::string* failure);

// What a connection that sits between exchanges holds.
enum class IdleState {
  kOpen,       // nothing: it can carry the next request
  kClosed,     // the service has closed it (or it broke) while it sat idle
  kOutOfStep,  // bytes that answer no request of ours have arrived on it
};

// Looks, without waiting and without sending anything, at whether the
// service closed the connection while it sat idle (servers close kept-alive
// connections after a few seconds) or sent something unasked. Costs one
// system call when nothing has arrived.
IdleState idleState(Connection& connection);

// Writes all of `bytes`. Returns false when the connection failed or stalled
// first, with *failure describing it and, when given, *stalled telling
// whether it was the stall limit (or a stop) that ended the wait; part of the
// bytes may have gone out.
bool tlsWriteAll(Connection& connection, std::string_view bytes, std::string* failure,
                 bool* stalled = nullptr);

// Sends one TLS close notification (without waiting for the server's),
// releases the TLS session, context and socket, and frees the record.
// Null does nothing.
void closeConnection(Connection* connection);

}  // namespace tandrel

#endif  // TANDREL_NET_CONNECTION_H_
