#include "net/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "net/console.h"
#include "net/platform.h"
#include "net/socket_bio.h"
#include "tandrel.h"

namespace tandrel {
namespace {

constexpr uint16_t kServicePort = 443;

void closeSocket(int socket) {
  if (socket >= 0) close(socket);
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
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

}  // namespace

int connectSocket(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    errText("Cannot resolve host: " + host + "\n.");
    return -1;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(kServicePort);
  address.sin_addr = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);

  int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    int error = errno;
    errText("Socket failed: " + std::to_string(error) + " " + errorText(error) + ".\n");
    return -1;
  }
  int connected;
  do {
    connected = connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (connected != 0 && errno == EINTR);
  if (connected != 0) {
    int error = errno;
    errText("Connect failed: " + std::to_string(error) + " " + errorText(error) + ".\n");
    closeSocket(socket);
    return -1;
  }
  return socket;
}

int openConnection(const std::string& host, Connection** connection) {
  int startup = socketLayerStartup();
  if (startup != 0) {
    outText("WSAStartup failed: " + std::to_string(startup) + "\n");
    return ERROR_CONNECT;
  }
  int socket = connectSocket(host);
  if (socket < 0) return ERROR_CONNECT;

  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
  OPENSSL_init_ssl(0, nullptr);

  int code = 0;
  SSL_CTX* ctx = newClientContext();
  SSL* ssl = nullptr;
  BIO* bio = nullptr;
  if (ctx == nullptr) {
    code = ERROR_TLS_CONTEXT;
  } else if ((ssl = SSL_new(ctx)) == nullptr || !expectServer(ssl, host)) {
    code = ERROR_TLS_SESSION;
  } else if ((bio = newSocketBio(socket)) == nullptr) {
    code = ERROR_TLS_SOCKET;
  } else {
    SSL_set_bio(ssl, bio, bio);  // the TLS session owns the BIO from here on
    if (SSL_connect(ssl) != 1) code = ERROR_TLS_HANDSHAKE;
  }
  if (code == 0) {
    auto* made = static_cast<Connection*>(malloc(sizeof(Connection)));
    if (made != nullptr) {
      *made = Connection{socket, ssl, ctx};
      *connection = made;
      return 0;
    }
    code = ERROR_TLS_SESSION;
  }
  SSL_free(ssl);
  SSL_CTX_free(ctx);
  closeSocket(socket);
  // Leave no failure behind in this thread's queue for the caller's own
  // OpenSSL use to trip over.
  ERR_clear_error();
  return code;
}

void closeConnection(Connection* connection) {
  if (connection == nullptr) return;
  if (connection->ssl != nullptr) {
    SSL_shutdown(connection->ssl);
    SSL_free(connection->ssl);
  }
  if (connection->ctx != nullptr) SSL_CTX_free(connection->ctx);
  closeSocket(connection->socket);
  free(connection);
  ERR_clear_error();
}

}  // namespace tandrel
