#include "net/connection.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "net/console.h"
#include "net/platform.h"
#include "net/socket_bio.h"
#include "net/socket_headers.h"
#include "tandrel.h"

namespace tandrel {
namespace {

using Clock = std::chrono::steady_clock;

// The end of a limited span of time; a limit of 0 never ends.
class Deadline {
 public:
  explicit Deadline(int limitMs)
      : limited_(limitMs > 0), end_(Clock::now() + std::chrono::milliseconds(limitMs)) {}
  // Milliseconds left (at least 0), or -1 without a limit.
  int leftMs() const {
    if (!limited_) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
  }
  bool passed() const { return leftMs() == 0; }

 private:
  bool limited_;
  Clock::time_point end_;
};

std::string withNumber(int error) {
  return errorText(error) + " (" + std::to_string(error) + ")";
}

// The IPv4 addresses of `host`, in the order the resolver gives them.
struct Lookup {
  int status = EAI_AGAIN;  // getaddrinfo's result
  bool timedOut = false;
  std::vector<in_addr> addresses;
};

Lookup resolveNow(const std::string& host) {
  Lookup lookup;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  lookup.status = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  for (addrinfo* a = lookup.status == 0 ? found : nullptr; a != nullptr; a = a->ai_next) {
    lookup.addresses.push_back(reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
  }
  if (found != nullptr) freeaddrinfo(found);
  return lookup;
}

// The system's resolver cannot be given a time limit, so a limited lookup
// runs on a thread of its own; one that outlives its limit is left to finish
// in the background, and its answer is dropped.
Lookup resolve(const std::string& host, const Deadline& deadline) {
  if (deadline.leftMs() < 0) return resolveNow(host);
  struct Shared {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Lookup lookup;
  };
  auto shared = std::make_shared<Shared>();
  try {
    std::thread([shared, host] {
      Lookup lookup = resolveNow(host);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->lookup = std::move(lookup);
      shared->finished = true;
      shared->done.notify_one();
    }).detach();
  } catch (const std::system_error&) {
    return resolveNow(host);  // no thread to be had: look up without a limit
  }
  std::unique_lock<std::mutex> lock(shared->mutex);
  if (!shared->done.wait_for(lock, std::chrono::milliseconds(deadline.leftMs()),
                             [&] { return shared->finished; })) {
    Lookup late;
    late.timedOut = true;
    return late;
  }
  return std::move(shared->lookup);
}

// One address, one socket: 0 and the connected socket in *socket, or the
// error number and *stage naming the call that failed.
int connectTo(in_addr ip, uint16_t port, const Deadline& deadline, int* socket,
              const char** stage) {
  *stage = "Socket failed";
  int made = openStreamSocket();
  if (made < 0) return lastSocketError();
  *stage = "Connect failed";
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr = ip;
  int error = startConnect(made, &address, sizeof address);
  if (error == 0) {
    switch (waitForSocket(made, true, deadline.leftMs())) {
      case SocketWait::kReady: error = connectResult(made); break;
      case SocketWait::kTimedOut: error = timedOutError(); break;
      case SocketWait::kFailed: error = lastSocketError(); break;
    }
  }
  if (error != 0) {
    closeSocket(made);
    return error;
  }
  enableKeepAlive(made);
  *socket = made;
  return 0;
}

// Asks the handshake to verify the server's certificate for `host`: a host
// name is also sent as the server name indication, an address literal is
// matched against the certificate's IP addresses instead.
bool expectServer(SSL* ssl, const std::string& host) {
  in_addr v4;
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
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
// when `limitMs` (negative: no limit) passed or the wait failed.
bool waitForTls(int socket, int sslError, int limitMs) {
  return waitForSocket(socket, sslError == SSL_ERROR_WANT_WRITE, limitMs) == SocketWait::kReady;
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
    if (!waitForTls(socket, error, deadline.leftMs())) {
      *failure = "TLS handshake with " + where + " did not finish within the connect limit";
      return ERROR_TLS_HANDSHAKE;
    }
  }
}

// Sends all of `bytes` on the non-blocking socket before the deadline.
// Returns 0 or the error number.
int sendAll(int socket, std::string_view bytes, const Deadline& deadline) {
  while (!bytes.empty()) {
    int sent = sendNoSignal(socket, bytes.data(), static_cast<int>(bytes.size()));
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
      continue;
    }
    int error = lastSocketError();
    if (!wouldBlock(error)) return error;
    if (waitForSocket(socket, true, deadline.leftMs()) != SocketWait::kReady) {
      return timedOutError();
    }
  }
  return 0;
}

// The proxy's answer head, up to and including its blank line, read before
// the deadline; false with *failure set when it does not come whole. A
// proxy that agreed sends nothing more until the TLS handshake begins.
bool readProxyAnswer(int socket, const Deadline& deadline, const std::string& where,
                     std::string* head, std::string* failure) {
  constexpr size_t kMostHeadBytes = 16384;
  char buffer[1024];
  while (head->find("\r\n\r\n") == std::string::npos) {
    if (head->size() > kMostHeadBytes) {
      *failure = "the proxy " + where + " sent an answer head of more than 16384 bytes";
      return false;
    }
    int got = receiveSome(socket, buffer, sizeof buffer);
    if (got > 0) {
      head->append(buffer, static_cast<size_t>(got));
      continue;
    }
    int error = got == 0 ? 0 : lastSocketError();
    if (got < 0 && wouldBlock(error)) {
      if (waitForSocket(socket, false, deadline.leftMs()) == SocketWait::kReady) continue;
      error = timedOutError();
    }
    *failure = "the proxy " + where +
               (got == 0 ? std::string(" closed the connection before it answered")
                         : " did not answer: " + withNumber(error));
    return false;
  }
  return true;
}

// Asks the proxy for a tunnel to `target` on the connected socket. True once
// the proxy agreed (any 2xx); the TLS handshake then runs inside the tunnel
// exactly as on a direct connection. The proxy's credentials go only into
// the request, never into *failure.
bool tunnel(int socket, const Proxy& proxy, const ServiceAddress& target,
            const Deadline& deadline, std::string* failure) {
  const std::string where = proxy.display();
  std::string request = "CONNECT " + target.display() + " HTTP/1.1\r\nHost: " +
                        target.display() + "\r\n";
  if (proxy.hasCredentials()) {
    std::string pair = proxy.user + ":" + proxy.password;
    std::string encoded(4 * ((pair.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                 reinterpret_cast<const unsigned char*>(pair.data()),
                                 static_cast<int>(pair.size()));
    encoded.resize(static_cast<size_t>(length));
    request += "Proxy-Authorization: Basic " + encoded + "\r\n";
  }
  request += "\r\n";
  int error = sendAll(socket, request, deadline);
  if (error != 0) {
    *failure = "the proxy " + where + " did not take the tunnel request: " + withNumber(error);
    return false;
  }
  std::string head;
  if (!readProxyAnswer(socket, deadline, where, &head, failure)) return false;
  // "HTTP/1.x 200 Connection established"
  std::string statusLine = head.substr(0, head.find("\r\n"));
  size_t blank = statusLine.find(' ');
  // The proxy's own words, bounded: they go into a text for people.
  std::string status = blank == std::string::npos ? "" : statusLine.substr(blank + 1, 100);
  if (statusLine.rfind("HTTP/1.", 0) != 0 || status.size() < 3) {
    *failure = "the proxy " + where + " did not answer in HTTP";
    return false;
  }
  if (status[0] == '2' && head.size() == head.find("\r\n\r\n") + 4) return true;
  *failure = "the proxy " + where + " refused the tunnel to " + target.display() + ": " +
             (status[0] == '2' ? status + ", then sent bytes of its own" : status);
  return false;
}

}  // namespace

Endpoint currentEndpoint() {
  ServiceAddress address = serviceAddress();
  ProxyRoute route = proxyRouteFor(address.host);
  return Endpoint{std::move(address), timeLimits(), std::move(route)};
}

int connectSocket(const ServiceAddress& address, int limitMs, std::string* failure) {
  Deadline deadline(limitMs);
  Lookup lookup = resolve(address.host, deadline);
  if (lookup.addresses.empty()) {
    errText("Cannot resolve host: " + address.host + "\n.");
    *failure = "cannot resolve host " + address.host + ": " +
               (lookup.timedOut ? std::string("no answer within the connect limit")
                                : lookupErrorText(lookup.status));
    return -1;
  }
  int error = 0;
  const char* stage = "";
  std::string tried;
  for (in_addr ip : lookup.addresses) {
    int socket = -1;
    error = connectTo(ip, address.port, deadline, &socket, &stage);
    if (error == 0) return socket;
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &ip, text, sizeof text);
    tried = text;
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

int openConnection(const Endpoint& endpoint, Connection** connection, std::string* failure) {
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
  Deadline deadline(endpoint.limits.connectMs);
  const std::optional<Proxy>& proxy = endpoint.route.proxy;
  int socket = connectSocket(proxy ? ServiceAddress{proxy->host, proxy->port} : endpoint.address,
                             endpoint.limits.connectMs, failure);
  if (socket < 0) {
    if (proxy) *failure = "the proxy is out of reach: " + *failure;
    return ERROR_CONNECT;
  }
  if (proxy && !tunnel(socket, *proxy, endpoint.address, deadline, failure)) {
    closeSocket(socket);
    return ERROR_CONNECT;
  }

  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);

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
      *made = Connection{socket, ssl, ctx, endpoint.limits.stallMs};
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

namespace {

std::string answerStalled(const Connection& connection) {
  return "the service sent nothing for " + std::to_string(connection.stallMs) +
         " ms (the stall limit) while sending its answer";
}

}  // namespace

bool awaitAnswer(Connection& connection, std::string* failure) {
  // Bytes the TLS layer read ahead are there to take at once.
  if (SSL_has_pending(connection.ssl) == 1) return true;
  if (waitForSocket(connection.socket, false, connection.stallMs > 0 ? connection.stallMs : -1) !=
      SocketWait::kTimedOut) {
    return true;  // a failed wait is left to the read, which tells why
  }
  *failure = answerStalled(connection);
  return false;
}

int tlsRead(Connection& connection, char* buffer, int capacity, std::string* failure) {
  for (;;) {
    int got = SSL_read(connection.ssl, buffer, capacity);
    if (got > 0) return got;
    int error = SSL_get_error(connection.ssl, got);
    if (!wantsRetry(error)) {
      *failure = ioFailure(connection.ssl, got, "sending its answer");
      ERR_clear_error();
      return got < 0 ? got : 0;
    }
    if (!waitForTls(connection.socket, error, connection.stallMs > 0 ? connection.stallMs : -1)) {
      *failure = answerStalled(connection);
      return -1;
    }
  }
}

bool tlsWriteAll(Connection& connection, std::string_view bytes, std::string* failure) {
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
    if (!waitForTls(connection.socket, error, connection.stallMs > 0 ? connection.stallMs : -1)) {
      *failure = "the service took nothing for " + std::to_string(connection.stallMs) +
                 " ms (the stall limit) while taking the request";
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
