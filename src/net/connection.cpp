// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "net/connection.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "log/console.h"
#include "net/proxy_tunnel.h"
#include "net/resolver.h"
#include "net/socket_bio.h"
#include "platform/platform.h"
#include "platform/socket_headers.h"
#include "tandrel.h"

namespace tandrel {
namespace {

std::string withNumber(int error) {
  return errorText(error) + " (" + std::to_string(error) + ")";
}

// How the console lines name the two calls that can fail.
constexpr char kSocketFailed[] = "Socket failed";
constexpr char kConnectFailed[] = "Connect failed";

// One address, one socket: 0 and the connected socket in *socket, or the
// error number and *stage naming the call that failed. Waits at most
// `limitMs` (negative: no limit) for the connection to be made, and no
// longer than until `wake` (when given) is raised.
int connectTo(const HostAddress& ip, uint16_t port, int limitMs, const WakeUp* wake, int* socket,
              const char** stage) {
  *stage = kSocketFailed;
  int made = openStreamSocket(ip.family());
  if (made < 0) return lastSocketError();
  *stage = kConnectFailed;
  HostAddress address = ip;
  if (ip.family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&address.address)->sin6_port = htons(port);
  } else {
    reinterpret_cast<sockaddr_in*>(&address.address)->sin_port = htons(port);
  }
  int error = startConnect(made, &address.address, address.length);
  if (error == 0) {
    switch (waitForSocket(made, true, limitMs, wake)) {
      case SocketWait::kReady: error = connectResult(made); break;
      case SocketWait::kTimedOut:
      case SocketWait::kWoken: error = timedOutError(); break;  // the caller tells them apart
      case SocketWait::kFailed: error = lastSocketError(); break;
    }
  }
  if (error != 0) {
    closeSocket(made);
    return error;
  }
  enableKeepAlive(made);
  sendWithoutDelay(made);
  *socket = made;
  return 0;
}

// How long the next of `addressesLeft` addresses may try to connect: an
// equal share of the time left, so that an address that drops connections
// silently cannot use up the limit before the others had their turn. The
// last address gets all that is left.
int shareOfLimit(const Deadline& deadline, size_t addressesLeft) {
  int left = deadline.leftMs();
  if (left < 0 || addressesLeft <= 1) return left;
  return std::max(1, left / static_cast<int>(addressesLeft));
}

// Asks the handshake to verify the server's certificate for `host`: a host
// name is also sent as the server name indication, an address literal is
// matched against the certificate's IP addresses instead.
bool expectServer(SSL* ssl, const std::string& host) {
  in_addr v4;
  in6_addr v6;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  }
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
         SSL_set1_host(ssl, host.c_str()) == 1;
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
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // Read-ahead: a socket read takes whatever has arrived, up to the TLS
  // read buffer, rather than each record's header and then its body in two
  // reads. The reads of the answer wait on the socket only when the TLS
  // layer asked for more (SSL_ERROR_WANT_READ), which it does only once the
  // bytes it holds are used up. The buffer keeps its default size (one
  // record): a larger one moves its unread bytes to its front for every
  // record and costs more than the reads it saves.
  SSL_CTX_set_read_ahead(ctx, 1);
  return ctx;
}

// OpenSSL's reason for the first error queued on this thread, or "".
std::string queuedReason() {
  unsigned long error = ERR_peek_error();
  const char* reason = error != 0 ? ERR_reason_error_string(error) : nullptr;
  return reason != nullptr ? reason : "";
}

// Why a TLS call that did not ask to be retried failed, for people.
std::string ioFailure(SSL* ssl, int result, const char* doing) {
  int error = SSL_get_error(ssl, result);
  int systemError = lastSocketError();
  unsigned long queued = ERR_peek_error();
  // A TCP close without TLS's own close notification is the same to people.
  bool closed = error == SSL_ERROR_ZERO_RETURN ||
                (ERR_GET_LIB(queued) == ERR_LIB_SSL &&
                 ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
  if (closed) return std::string("the service closed the connection while ") + doing;
  std::string reason = queuedReason();
  if (!reason.empty()) return std::string("TLS error while ") + doing + ": " + reason;
  if (error == SSL_ERROR_SYSCALL && result < 0 && systemError != 0) {
    return std::string("the connection failed while ") + doing + ": " + withNumber(systemError);
  }
  return std::string("the connection was cut while ") + doing;
}

// Why the handshake failed, for people: the certificate's verdict when it
// was refused, otherwise the TLS layer's own reason.
std::string handshakeFailure(SSL* ssl, int result, const std::string& where) {
  int systemError = lastSocketError();
  long verdict = SSL_get_verify_result(ssl);
  if (verdict != X509_V_OK) {
    return "the certificate of " + where + " is not accepted: " +
           X509_verify_cert_error_string(verdict);
  }
  unsigned long error = ERR_peek_error();
  if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_WRONG_VERSION_NUMBER) {
    return where + " does not speak TLS (" + queuedReason() + ")";
  }
  std::string reason = queuedReason();
  if (reason.empty()) {
    reason = SSL_get_error(ssl, result) == SSL_ERROR_SYSCALL && result < 0 && systemError != 0
                 ? withNumber(systemError)
                 : "the connection was closed";
  }
  return "TLS handshake with " + where + " failed: " + reason;
}

// Waits for the socket to allow what the TLS layer asked for. Returns false
// when `limitMs` (negative: no limit) passed, the call was stopped or the
// wait failed.
bool waitForTls(int socket, int sslError, int limitMs, const WakeUp* wake) {
  return waitForSocket(socket, sslError == SSL_ERROR_WANT_WRITE, limitMs, wake) ==
         SocketWait::kReady;
}

bool wantsRetry(int sslError) {
  return sslError == SSL_ERROR_WANT_READ || sslError == SSL_ERROR_WANT_WRITE;
}

int handshake(SSL* ssl, int socket, const Deadline& deadline, const std::string& where,
              std::string* failure) {
  for (;;) {
    ERR_clear_error();
    int result = SSL_connect(ssl);
    if (result == 1) return 0;
    int error = SSL_get_error(ssl, result);
    if (!wantsRetry(error)) {
      *failure = handshakeFailure(ssl, result, where);
      return ERROR_TLS_HANDSHAKE;
    }
    if (!waitForTls(socket, error, deadline.leftMs(), deadline.wakeUp())) {
      *failure = "TLS handshake with " + where + " did not finish within the connect limit";
      return ERROR_TLS_HANDSHAKE;
    }
  }
}

}  // namespace

Endpoint currentEndpoint() { return endpointFor(serviceAddress()); }

Endpoint endpointFor(ServiceAddress address) {
  ProxyRoute route = proxyRouteFor(address.host);
  return Endpoint{std::move(address), timeLimits(), std::move(route)};
}

int connectSocket(const ServiceAddress& address, int limitMs, std::string* failure,
                  const CallControl* control) {
  Deadline deadline(limitMs, control);
  Lookup lookup = resolve(address.host, deadline);
  if (deadline.stopped()) return -1;  // the caller's own doing: no line for it
  if (lookup.addresses.empty()) {
    errText("Cannot resolve host: " + address.host + "\n.");
    *failure = "cannot resolve host " + address.host + ": " +
               (lookup.timedOut ? std::string("no answer within the connect limit")
                                : lookupErrorText(lookup.status));
    return -1;
  }
  // The failure told of: the last connect that was tried. An address whose
  // family the system cannot make sockets for (IPv6 turned off) was never
  // tried, and speaks only when no address could be.
  int error = 0;
  const char* stage = "";
  std::string tried;
  bool connectTried = false;
  for (size_t i = 0; i < lookup.addresses.size(); ++i) {
    const HostAddress& ip = lookup.addresses[i];
    int socket = -1;
    const char* failedAt = "";
    int failed = connectTo(ip, address.port, shareOfLimit(deadline, lookup.addresses.size() - i),
                           deadline.wakeUp(), &socket, &failedAt);
    if (failed == 0) return socket;
    if (deadline.stopped()) return -1;  // the caller's own doing: no line for it
    bool isConnect = failedAt == kConnectFailed;
    if (isConnect || !connectTried) {
      error = failed;
      stage = failedAt;
      tried = ip.text();
      connectTried = connectTried || isConnect;
    }
    if (deadline.passed()) {
      error = timedOutError();
      break;
    }
  }
  // The designed line speaks of the last failure only.
  errText(std::string(stage) + ": " + std::to_string(error) + " " + errorText(error) + ".\n");
  *failure = "cannot connect to " + address.display() + " (" + tried + "): " + withNumber(error);
  return -1;
}

std::string stoppedFailure(const CallControl& control) {
  return control.stopped() == CallControl::Stop::kByHandler
             ? "the caller's progress handler stopped the call"
             : "the caller cancelled the call (cancelCall)";
}

namespace {

// openConnection() without the last word on a stop.
int openStoppable(const Endpoint& endpoint, Connection** connection, std::string* failure,
                  CallControl* control) {
  // Before anything else of OpenSSL's: the first initialisation decides
  // whether OpenSSL frees its global state from an exit handler. It must
  // not, since the refill thread, or a thread of the caller's, may be in a
  // handshake while the process exits; the system takes the memory back
  // with the process. Repeating it costs nothing.
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS |
                       OPENSSL_INIT_NO_ATEXIT,
                   nullptr);
  OPENSSL_init_ssl(0, nullptr);
  int startup = socketLayerStartup();
  if (startup != 0) {
    outText("WSAStartup failed: " + std::to_string(startup) + "\n");
    *failure = "the socket layer could not be started (" + std::to_string(startup) + ")";
    return ERROR_CONNECT;
  }
  if (!endpoint.route.problem.empty()) {
    *failure = endpoint.route.problem;
    return ERROR_CONNECT;
  }
  Deadline deadline(endpoint.limits.connectMs, control);
  const std::optional<Proxy>& proxy = endpoint.route.proxy;
  int socket = connectSocket(proxy ? ServiceAddress{proxy->host, proxy->port} : endpoint.address,
                             endpoint.limits.connectMs, failure, control);
  if (socket < 0) {
    if (proxy) *failure = "the proxy is out of reach: " + *failure;
    return ERROR_CONNECT;
  }
  if (proxy && !openTunnel(socket, *proxy, endpoint.address, deadline, failure)) {
    closeSocket(socket);
    return ERROR_CONNECT;
  }

  const std::string where = endpoint.address.display();
  int code = 0;
  SSL_CTX* ctx = newClientContext();
  SSL* ssl = nullptr;
  BIO* bio = nullptr;
  if (ctx == nullptr) {
    code = ERROR_TLS_CONTEXT;
    *failure = "the TLS context could not be created";
  } else if ((ssl = SSL_new(ctx)) == nullptr || !expectServer(ssl, endpoint.address.host)) {
    code = ERROR_TLS_SESSION;
    *failure = "the TLS session could not be created";
  } else if ((bio = newSocketBio(socket)) == nullptr) {
    code = ERROR_TLS_SOCKET;
    *failure = "the TLS session could not be attached to the socket";
  } else {
    SSL_set_bio(ssl, bio, bio);  // the TLS session owns the BIO from here on
    code = handshake(ssl, socket, deadline, where, failure);
  }
  if (code == 0) {
    auto* made = static_cast<Connection*>(malloc(sizeof(Connection)));
    if (made != nullptr) {
      *made = Connection{socket, ssl, ctx, endpoint.limits.stallMs, control};
      *connection = made;
      return 0;
    }
    code = ERROR_TLS_SESSION;
    *failure = "out of memory";
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  closeSocket(socket);
  // Leave no failure behind in this thread's queue for the caller's own
  // OpenSSL use to trip over.
  ERR_clear_error();
  return code;
}

}  // namespace

int openConnection(const Endpoint& endpoint, Connection** connection, std::string* failure,
                   CallControl* control) {
  int code = openStoppable(endpoint, connection, failure, control);
  // Whatever step a stop cut short, it is the stop that ended the attempt.
  if (code != 0 && control != nullptr && control->isStopped()) {
    *failure = stoppedFailure(*control);
    return ERROR_ABORTED;
  }
  return code;
}

namespace {

std::string answerStalled(const Connection& connection) {
  return "the service sent nothing for " + std::to_string(connection.stallMs) +
         " ms (the stall limit) while sending its answer";
}

const WakeUp* wakeUpOf(const Connection& connection) {
  return connection.control != nullptr ? connection.control->wakeUp() : nullptr;
}

// Why a wait of an established connection ended without its socket ready.
std::string waitFailure(const Connection& connection, std::string stalled) {
  if (connection.control != nullptr && connection.control->isStopped()) {
    return stoppedFailure(*connection.control);
  }
  return stalled;
}

}  // namespace

bool awaitAnswer(Connection& connection, std::string* failure) {
  // Bytes the TLS layer read ahead are there to take at once.
  if (SSL_has_pending(connection.ssl) == 1) return true;
  switch (waitForSocket(connection.socket, false, connection.stallMs > 0 ? connection.stallMs : -1,
                        wakeUpOf(connection))) {
    case SocketWait::kReady:
    case SocketWait::kFailed:
      return true;  // a failed wait is left to the read, which tells why
    case SocketWait::kTimedOut:
    case SocketWait::kWoken:
      break;
  }
  *failure = waitFailure(connection, answerStalled(connection));
  return false;
}

namespace {

// Whether a TLS call that failed with `sslError` met the end of the
// connection under TLS (a close, with or without the close notification, or
// a reset), rather than a failure of TLS itself. Reads the error queue, so
// it is asked before the queue is cleared.
bool connectionEnded(int sslError) {
  if (sslError == SSL_ERROR_ZERO_RETURN || sslError == SSL_ERROR_SYSCALL) return true;
  unsigned long queued = ERR_peek_error();
  return sslError == SSL_ERROR_SSL && ERR_GET_LIB(queued) == ERR_LIB_SSL &&
         ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
}

}  // namespace

int tlsRead(Connection& connection, char* buffer, int capacity, std::string* failure) {
  for (;;) {
    int got = SSL_read(connection.ssl, buffer, capacity);
    if (got > 0) return got;
    int error = SSL_get_error(connection.ssl, got);
    if (!wantsRetry(error)) {
      bool ended = connectionEnded(error);
      *failure = ioFailure(connection.ssl, got, "sending its answer");
      ERR_clear_error();
      return ended ? 0 : -1;
    }
    if (!waitForTls(connection.socket, error, connection.stallMs > 0 ? connection.stallMs : -1,
                    wakeUpOf(connection))) {
      *failure = waitFailure(connection, answerStalled(connection));
      return kReadStalled;
    }
  }
}

IdleState idleState(Connection& connection) {
  // Bytes the TLS layer read ahead (a close notification that came right
  // behind the last answer, say) are looked at like those still in the socket.
  if (SSL_has_pending(connection.ssl) != 1 &&
      waitForSocket(connection.socket, false, 0) == SocketWait::kTimedOut) {
    return IdleState::kOpen;
  }
  ERR_clear_error();
  char byte;
  // The socket is non-blocking: the peek takes what has arrived and waits
  // for nothing.
  int got = SSL_peek(connection.ssl, &byte, 1);
  int error = got > 0 ? SSL_ERROR_NONE : SSL_get_error(connection.ssl, got);
  ERR_clear_error();
  if (got > 0) return IdleState::kOutOfStep;
  // Part of a record, or a message of TLS's own (a session ticket): the
  // connection is still there.
  if (wantsRetry(error)) return IdleState::kOpen;
  return IdleState::kClosed;
}

bool tlsWriteAll(Connection& connection, std::string_view bytes, std::string* failure,
                 bool* stalled) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
    *failure = "the request is too large to send";
    return false;
  }
  int length = static_cast<int>(bytes.size());
  ERR_clear_error();
  for (;;) {
    // After a retry the same bytes are offered again, as the TLS layer requires.
    int written = SSL_write(connection.ssl, bytes.data(), length);
    if (written == length) return true;
    int error = SSL_get_error(connection.ssl, written);
    if (!wantsRetry(error)) {
      *failure = ioFailure(connection.ssl, written, "taking the request");
      ERR_clear_error();
      return false;
    }
    if (!waitForTls(connection.socket, error, connection.stallMs > 0 ? connection.stallMs : -1,
                    wakeUpOf(connection))) {
      *failure = waitFailure(connection, "the service took nothing for " +
                                             std::to_string(connection.stallMs) +
                                             " ms (the stall limit) while taking the request");
      if (stalled != nullptr) *stalled = true;
      return false;
    }
  }
}

void closeConnection(Connection* connection) {
  if (connection == nullptr) return;
  if (connection->ssl != nullptr) {
    // Non-blocking: the close notification goes out if the socket takes it
    // at once, and nothing waits for it.
    SSL_shutdown(connection->ssl);
    SSL_free(connection->ssl);
  }
  if (connection->ctx != nullptr) SSL_CTX_free(connection->ctx);
  closeSocket(connection->socket);
  free(connection);
  ERR_clear_error();
}

}  // namespace tandrel
