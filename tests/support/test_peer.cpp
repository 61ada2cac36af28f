#include "test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace tandrel::test {
namespace {

constexpr size_t kMaxRecord = 16 * 1024;

// Socket BIO that writes with MSG_NOSIGNAL. A client that hangs up while we
// are still sending must cost us an EPIPE, not a SIGPIPE that kills the whole
// test process (the signal disposition is left alone on purpose: the library
// under test must cope with it on its own).
int bioWrite(BIO* b, const char* data, int len) {
  BIO_clear_retry_flags(b);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  for (;;) {
    const ssize_t n = send(fd, data, static_cast<size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

int bioRead(BIO* b, char* out, int len) {
  BIO_clear_retry_flags(b);
  const int fd = static_cast<int>(reinterpret_cast<intptr_t>(BIO_get_data(b)));
  for (;;) {
    const ssize_t n = recv(fd, out, static_cast<size_t>(len), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n == 0) BIO_set_flags(b, BIO_FLAGS_IN_EOF);
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

long bioCtrl(BIO* b, int cmd, long, void*) {
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_EOF:
      return BIO_test_flags(b, BIO_FLAGS_IN_EOF) ? 1 : 0;
    default:
      return 0;
  }
}

// BIO type indexes are a small finite pool, so the method is made once per
// process and intentionally kept for its lifetime.
BIO_METHOD* noSigpipeSocketMethod() {
  static BIO_METHOD* const method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                                 "tandrel test socket");
    if (m == nullptr || BIO_meth_set_write(m, bioWrite) != 1 ||
        BIO_meth_set_read(m, bioRead) != 1 || BIO_meth_set_ctrl(m, bioCtrl) != 1) {
      std::abort();
    }
    return m;
  }();
  return method;
}

[[noreturn]] void fail(const std::string& what) {
  std::string msg = "TestPeer: " + what;
  if (errno != 0) msg += std::string(": ") + std::strerror(errno);
  throw std::runtime_error(msg + drainOpenSslErrors());
}

// Length of the first complete request at the start of `buf`, or 0 while it
// is still incomplete. A request is its header block plus Content-Length body
// bytes; this deliberately knows nothing else about HTTP so that it cannot
// share a misunderstanding with the client under test.
size_t completeRequestLength(const std::string& buf) {
  const size_t headerEnd = buf.find("\r\n\r\n");
  if (headerEnd == std::string::npos) return 0;
  size_t bodyLength = 0;
  size_t pos = buf.find("\r\n") + 2;  // skip the request line
  while (pos < headerEnd) {
    const size_t eol = buf.find("\r\n", pos);
    const size_t colon = buf.find(':', pos);
    static constexpr char kName[] = "content-length";
    if (colon < eol && colon - pos == sizeof kName - 1 &&
        strncasecmp(buf.c_str() + pos, kName, sizeof kName - 1) == 0) {
      bodyLength = std::strtoul(buf.c_str() + colon + 1, nullptr, 10);
    }
    pos = eol + 2;
  }
  const size_t total = headerEnd + 4 + bodyLength;
  return buf.size() >= total ? total : 0;
}

bool writeAll(SSL* ssl, const char* data, size_t size) {
  while (size > 0) {
    const int chunk = static_cast<int>(std::min(size, kMaxRecord));
    if (SSL_write(ssl, data, chunk) != chunk) return false;
    data += chunk;
    size -= static_cast<size_t>(chunk);
  }
  return true;
}

// A fatal internal_error alert as a bare TLS record, written past OpenSSL,
// which offers no way to send an alert of our choosing. Once the handshake is
// over the client accepts only protected records, so it has to reject this
// one and fail the read.
void sendBareFatalAlert(int fd) {
  static const unsigned char kAlert[] = {0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x50};
  send(fd, kAlert, sizeof kAlert, MSG_NOSIGNAL);
}

const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 302:
      return "Found";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

Reply http(int status, std::string body,
           std::vector<std::pair<std::string, std::string>> headers) {
  std::string bytes = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) bytes += name + ": " + value + "\r\n";
  bytes += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  bytes += body;
  return raw(std::move(bytes));
}

Reply raw(std::string bytes) {
  Reply reply;
  reply.records.push_back(std::move(bytes));
  return reply;
}

Reply split(std::string bytes, std::vector<size_t> cuts) {
  Reply reply;
  size_t from = 0;
  for (size_t cut : cuts) {
    if (cut < from || cut > bytes.size()) std::abort();  // a broken test, not a peer failure
    reply.records.push_back(bytes.substr(from, cut - from));
    from = cut;
  }
  reply.records.push_back(bytes.substr(from));
  return reply;
}

TestPeer::TestPeer(Identity id) {
  errno = 0;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) fail("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(ctx_, pki().certFile(id).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, pki().keyFile(id).c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx_);
    fail("loading " + pki().certFile(id));
  }
  bioMethod_ = noSigpipeSocketMethod();

  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(443);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listenFd_, 64) != 0) {
    const int saved = errno;
    if (listenFd_ >= 0) close(listenFd_);
    SSL_CTX_free(ctx_);
    errno = saved;
    fail("listening on 127.0.0.1:443");
  }
  acceptThread_ = std::thread(&TestPeer::acceptLoop, this);
}

TestPeer::~TestPeer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  shutdown(listenFd_, SHUT_RDWR);  // wakes accept()
  acceptThread_.join();
  close(listenFd_);
  {
    // Wakes every serving thread blocked in a handshake, read or write; each
    // then closes its own descriptor.
    std::lock_guard<std::mutex> lock(mu_);
    for (Connection& conn : connections_) {
      if (conn.fd >= 0) shutdown(conn.fd, SHUT_RDWR);
    }
  }
  for (Connection& conn : connections_) conn.thread.join();
  SSL_CTX_free(ctx_);
}

void TestPeer::script(std::vector<Reply> replies) {
  std::lock_guard<std::mutex> lock(mu_);
  script_ = std::move(replies);
  scriptNext_ = 0;
  handler_ = nullptr;
}

void TestPeer::handle(Handler h) {
  std::lock_guard<std::mutex> lock(mu_);
  handler_ = std::move(h);
  script_.clear();
  scriptNext_ = 0;
}

void TestPeer::setMaxTls(int version) {
  std::lock_guard<std::mutex> lock(mu_);
  maxTls_ = version;
}

std::vector<Received> TestPeer::received() const {
  std::lock_guard<std::mutex> lock(mu_);
  return received_;
}

std::vector<std::string> TestPeer::requests() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const Received& r : received_) out.push_back(r.bytes);
  return out;
}

std::vector<std::string> TestPeer::serverNames() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> names;
  for (const Connection& conn : connections_) {
    if (conn.handshakeDone) names.push_back(conn.serverName);
  }
  return names;
}

int TestPeer::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return static_cast<int>(connections_.size());
}

bool TestPeer::waitForRequests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mu_);
  return changed_.wait_for(lock, timeout, [&] { return received_.size() >= n; });
}

bool TestPeer::waitForQuiet() {
  std::unique_lock<std::mutex> lock(mu_);
  if (changed_.wait_for(lock, std::chrono::seconds(10), [&] { return openConnections_ == 0; })) {
    return true;
  }
  ADD_FAILURE() << "TestPeer: " << openConnections_ << " connection(s) still open after 10 s";
  return false;
}

void TestPeer::acceptLoop() {
  for (;;) {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    const int acceptErrno = errno;
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_) {
      if (fd >= 0) close(fd);
      return;
    }
    if (fd < 0) {
      if (acceptErrno == EINTR || acceptErrno == ECONNABORTED) continue;
      return;
    }
    // Many small records in a row must not wait on Nagle and delayed ACKs.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection& conn = connections_.emplace_back();
    conn.fd = fd;
    ++openConnections_;
    conn.thread = std::thread(&TestPeer::serve, this, &conn,
                              static_cast<int>(connections_.size()) - 1);
  }
}

void TestPeer::closeConnection(Connection* conn) {
  std::lock_guard<std::mutex> lock(mu_);
  close(conn->fd);
  conn->fd = -1;
  --openConnections_;
  changed_.notify_all();
}

void TestPeer::serve(Connection* conn, int number) {
  // conn->fd only changes on this thread, so reading it unlocked is fine.
  const int fd = conn->fd;
  SSL* ssl = SSL_new(ctx_);
  BIO* bio = BIO_new(bioMethod_);
  if (ssl == nullptr || bio == nullptr) std::abort();
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (maxTls_ != 0) {
      // Old protocol versions need SHA-1 handshake signatures, which only
      // security level 0 permits.
      SSL_set_cipher_list(ssl, "DEFAULT:@SECLEVEL=0");
      SSL_set_min_proto_version(ssl, 0);
      SSL_set_max_proto_version(ssl, maxTls_);
    }
  }

  bool graceful = false;
  if (SSL_accept(ssl) == 1) {
    {
      const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
      std::lock_guard<std::mutex> lock(mu_);
      conn->handshakeDone = true;
      conn->serverName = sni ? sni : "";
    }
    std::string pending;
    char buf[16 * 1024];
    for (int index = 0;; ++index) {
      size_t length;
      bool open = true;
      while ((length = completeRequestLength(pending)) == 0) {
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
          open = false;
          break;
        }
        pending.append(buf, static_cast<size_t>(n));
      }
      if (!open) break;  // a request cut short is not recorded

      Received request{number, index, pending.substr(0, length)};
      pending.erase(0, length);
      Reply reply;
      Handler handler;
      {
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(request);
        if (handler_) {
          handler = handler_;
        } else if (scriptNext_ < script_.size()) {
          reply = std::move(script_[scriptNext_++]);
        } else {
          reply = http(500);
        }
        changed_.notify_all();
      }
      if (handler) {
        std::lock_guard<std::mutex> lock(handlerMu_);
        reply = handler(request);
      }
      if (reply.noReply) break;

      size_t budget = reply.closeAfter >= 0 ? static_cast<size_t>(reply.closeAfter) : SIZE_MAX;
      bool sent = true;
      for (const std::string& record : reply.records) {
        const size_t n = std::min(record.size(), budget);
        if (n > 0 && !writeAll(ssl, record.data(), n)) {
          sent = false;
          break;
        }
        budget -= n;
      }
      if (!sent) break;
      if (reply.closeAfter >= 0) {
        if (reply.cut == Reply::Cut::kCloseNotify) graceful = true;
        if (reply.cut == Reply::Cut::kFatalAlert) sendBareFatalAlert(fd);
        break;
      }
      if (reply.closeAfterReply) {
        graceful = true;
        break;
      }
    }
  }
  if (graceful) SSL_shutdown(ssl);  // one close_notify; no need to wait for the client's
  SSL_free(ssl);                    // also frees the BIO; never sends anything itself
  ERR_clear_error();                // failed handshakes are expected and not our concern
  closeConnection(conn);
}

}  // namespace tandrel::test
