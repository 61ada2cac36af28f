// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "test_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <strings.h>

#include "loopback.h"
#include "stalled_listener.h"

namespace tandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxRecord = 16 * 1024;
constexpr int kBacklog = 64;

// How a connection goes on after a reply.
enum class After { kNextRequest, kDrop, kCloseNotify };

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

// Now + delay, saturating at time_point::max(), which stands for never (the
// duration kForever gets there, as does anything too long to add).
Clock::time_point deadlineAfter(std::chrono::milliseconds delay) {
  const Clock::time_point now = Clock::now();
  const auto room =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  return delay >= room ? Clock::time_point::max() : now + delay;
}

// Lets `delay` pass on a connection without reading from it. False if the
// connection ended first: the client hung up (closed, or shut down its
// sending side) or the destructor shut the socket down. The client's bytes
// stay unread, which is what a server that is thinking looks like.
bool idleFor(int fd, std::chrono::milliseconds delay) {
  if (delay.count() <= 0) return true;
  const Clock::time_point end = deadlineAfter(delay);
  const bool forever = end == Clock::time_point::max();
  for (;;) {
    int timeout = -1;
    if (!forever) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
      if (left.count() <= 0) return true;
      timeout = static_cast<int>(std::min<long long>(left.count(), INT_MAX));
    }
    pollfd p{fd, POLLRDHUP, 0};
    const int n = poll(&p, 1, timeout);
    if (n > 0) return false;  // POLLRDHUP, POLLHUP or POLLERR
    if (n < 0 && errno != EINTR) return false;
  }
}

// The next complete request, reading more as needed; nullopt if the
// connection ends first, so that a request cut short is never recorded.

// Sends the records, at most closeAfter bytes of them, pausing between them.
bool sendRecords(SSL* ssl, int fd, const Reply& reply) {
  size_t budget = reply.closeAfter >= 0 ? static_cast<size_t>(reply.closeAfter) : SIZE_MAX;
  bool first = true;
  for (const std::string& record : reply.records) {
    const size_t n = std::min(record.size(), budget);
    if (n == 0) continue;
    if (!first && !idleFor(fd, reply.pause)) return false;
    first = false;
    if (!writeAll(ssl, record.data(), n)) return false;
    budget -= n;
  }
  return true;
}

After endCut(int fd, Reply::Cut cut) {
  switch (cut) {
    case Reply::Cut::kCloseNotify:
      return After::kCloseNotify;
    case Reply::Cut::kFatalAlert:
      sendBareFatalAlert(fd);
      return After::kDrop;
    case Reply::Cut::kReset: {
      // Closing with a zero linger time sends a reset instead of a FIN.
      const linger abort{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
      return After::kDrop;
    }
    case Reply::Cut::kDrop:
      break;
  }
  return After::kDrop;
}

After sendReply(SSL* ssl, int fd, const Reply& reply) {
  if (!idleFor(fd, reply.delayFirst)) return After::kDrop;
  if (reply.silent) {
    idleFor(fd, kForever);
    return After::kDrop;
  }
  if (reply.noReply || !sendRecords(ssl, fd, reply)) return After::kDrop;
  if (reply.closeAfter >= 0) return endCut(fd, reply.cut);
  return reply.closeAfterReply ? After::kCloseNotify : After::kNextRequest;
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

Reply cutAfter(Reply reply, long bytes) {
  reply.closeAfter = bytes;
  return reply;
}

Reply silent() {
  Reply reply;
  reply.silent = true;
  return reply;
}

Reply unanswered(Reply::Cut how) {
  Reply reply;
  reply.closeAfter = 0;
  reply.cut = how;
  return reply;
}

TestPeer::TestPeer(Identity id, uint16_t port, const std::string& address) {
  errno = 0;
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) fail("SSL_CTX_new");
  if (SSL_CTX_use_certificate_chain_file(ctx_, pki().certFile(id).c_str()) != 1 ||
      SSL_CTX_use_PrivateKey_file(ctx_, pki().keyFile(id).c_str(), SSL_FILETYPE_PEM) != 1) {
    SSL_CTX_free(ctx_);
    fail("loading " + pki().certFile(id));
  }
  SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
  SSL_CTX_set_session_ticket_cb(ctx_, nullptr, &TestPeer::judgeTicket, this);
  bioMethod_ = noSigpipeSocketMethod();
  if (!listenOn(address, port)) {
    const int saved = errno;
    if (listenFd_ >= 0) close(listenFd_);
    if (wakeFd_ >= 0) close(wakeFd_);
    SSL_CTX_free(ctx_);
    errno = saved;
    fail("listening on " + address + ":" + std::to_string(port));
  }
  stall_ = std::make_unique<StalledListener>(listenFd_, kBacklog);
  acceptThread_ = std::thread(&TestPeer::acceptLoop, this);
}

TestPeer::~TestPeer() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  wakeAcceptLoop();
  acceptThread_.join();
  close(listenFd_);  // resets whatever still waits in the queue, our fillers too
  {
    // Wakes every serving thread blocked in a wait, handshake, read or write;
    // each then closes its own descriptor.
    std::lock_guard<std::mutex> lock(mu_);
    for (Connection& conn : connections_) {
      if (conn.fd >= 0) shutdown(conn.fd, SHUT_RDWR);
    }
  }
  for (Connection& conn : connections_) conn.thread.join();
  stall_.reset();
  close(wakeFd_);
  SSL_CTX_free(ctx_);
}

// The listening socket is non-blocking: the accept thread only accepts what
// poll() reported, and must never sit in accept() while the queue is stalled.
bool TestPeer::listenOn(const std::string& address, uint16_t port) {
  wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  listenFd_ = listeningSocket(address, port, kBacklog, true, &port_);
  return wakeFd_ >= 0 && listenFd_ >= 0;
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

void TestPeer::setReadLimit(size_t bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  readLimit_ = bytes;
}

void TestPeer::setHandshakeDelay(std::chrono::milliseconds delay) {
  std::lock_guard<std::mutex> lock(mu_);
  handshakeDelay_ = delay;
}

void TestPeer::stallAccepts(bool stalled) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stallEnd_ = Clock::time_point::max();
    setStallLocked(stalled);
  }
  wakeAcceptLoop();
}

void TestPeer::stallAcceptsFor(std::chrono::milliseconds duration) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stallEnd_ = deadlineAfter(duration);
    setStallLocked(true);
  }
  wakeAcceptLoop();
}

// Stalling under mu_ keeps the accept thread out of the queue while the
// fillers go in: it only accepts under mu_, after checking the stall.
void TestPeer::setStallLocked(bool stalled) {
  if (stall_->stalled() == stalled) return;
  if (!(stalled ? stall_->stall() : stall_->release())) {
    ADD_FAILURE() << "TestPeer: " << (stalled ? "stalling" : "releasing")
                  << " the listen queue: " << std::strerror(errno);
  }
}

void TestPeer::wakeAcceptLoop() {
  const uint64_t one = 1;
  // Fails only if the counter would overflow, when a wake-up is pending anyway.
  const ssize_t written = write(wakeFd_, &one, sizeof one);
  static_cast<void>(written);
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

SSL_TICKET_RETURN TestPeer::judgeTicket(SSL*, SSL_SESSION*, const unsigned char*, size_t,
                                        SSL_TICKET_STATUS status, void* arg) {
  auto* peer = static_cast<TestPeer*>(arg);
  {
    std::lock_guard<std::mutex> lock(peer->mu_);
    if (peer->refuseResumption_) return SSL_TICKET_RETURN_IGNORE_RENEW;
  }
  switch (status) {
    case SSL_TICKET_SUCCESS: return SSL_TICKET_RETURN_USE;
    case SSL_TICKET_SUCCESS_RENEW: return SSL_TICKET_RETURN_USE_RENEW;
    case SSL_TICKET_FATAL_ERR_MALLOC:
    case SSL_TICKET_FATAL_ERR_OTHER: return SSL_TICKET_RETURN_ABORT;
    default: return SSL_TICKET_RETURN_IGNORE_RENEW;
  }
}

void TestPeer::refuseResumption(bool refuse) {
  std::lock_guard<std::mutex> lock(mu_);
  refuseResumption_ = refuse;
}

std::vector<bool> TestPeer::resumed() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<bool> resumed;
  for (const Connection& conn : connections_) {
    if (conn.handshakeDone) resumed.push_back(conn.resumed);
  }
  return resumed;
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
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // While stalled the listener is watched for nothing: its queue is full.
    const short listenEvents = stall_->stalled() ? 0 : POLLIN;
    pollfd fds[] = {{listenFd_, listenEvents, 0}, {wakeFd_, POLLIN, 0}};
    const int timeout = acceptTimeoutLocked();
    lock.unlock();
    poll(fds, 2, timeout);  // EINTR or not, the state is checked afresh below
    uint64_t wakeups;
    const ssize_t drained = read(wakeFd_, &wakeups, sizeof wakeups);  // EAGAIN if not woken
    static_cast<void>(drained);
    lock.lock();
    if (stopping_) break;
    if (stall_->stalled() && Clock::now() >= stallEnd_) setStallLocked(false);
    if (!stall_->stalled() && !acceptPendingLocked()) break;
  }
}

// Milliseconds until a timed stall ends, or -1 for no timeout.
int TestPeer::acceptTimeoutLocked() {
  if (!stall_->stalled() || stallEnd_ == Clock::time_point::max()) return -1;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(stallEnd_ - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

// Accepts everything queued; false if the listener itself failed.
bool TestPeer::acceptPendingLocked() {
  for (;;) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC);
    if (fd < 0) {
      // Drained, or a connection that died while queued.
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == ECONNABORTED || errno == EINTR;
    }
    if (from.ss_family == AF_INET &&
        stall_->takeFiller(*reinterpret_cast<const sockaddr_in*>(&from))) {
      close(fd);
      continue;
    }
    // Many small records in a row must not wait on Nagle and delayed ACKs.
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Connection& conn = connections_.emplace_back();
    conn.fd = fd;
    conn.maxTls = maxTls_;
    conn.handshakeDelay = handshakeDelay_;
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

// conn->fd, maxTls and handshakeDelay only change before this thread starts
// or on it, so reading them unlocked is fine.
void TestPeer::serve(Connection* conn, int number) {
  const int fd = conn->fd;
  SSL* ssl = newSsl(*conn);
  bool graceful = false;
  if (idleFor(fd, conn->handshakeDelay) && handshake(ssl, conn)) {
    graceful = serveRequests(ssl, fd, number);
  }
  if (graceful) SSL_shutdown(ssl);  // one close_notify; no need to wait for the client's
  SSL_free(ssl);                    // also frees the BIO; never sends anything itself
  ERR_clear_error();                // failed handshakes are expected and not our concern
  closeConnection(conn);
}

SSL* TestPeer::newSsl(const Connection& conn) {
  SSL* ssl = SSL_new(ctx_);
  BIO* bio = BIO_new(bioMethod_);
  if (ssl == nullptr || bio == nullptr) std::abort();
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<intptr_t>(conn.fd)));
  BIO_set_init(bio, 1);
  SSL_set_bio(ssl, bio, bio);
  if (conn.maxTls != 0) {
    // Old protocol versions need SHA-1 handshake signatures, which only
    // security level 0 permits.
    SSL_set_cipher_list(ssl, "DEFAULT:@SECLEVEL=0");
    SSL_set_min_proto_version(ssl, 0);
    SSL_set_max_proto_version(ssl, conn.maxTls);
  }
  return ssl;
}

bool TestPeer::handshake(SSL* ssl, Connection* conn) {
  if (SSL_accept(ssl) != 1) return false;
  const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
  std::lock_guard<std::mutex> lock(mu_);
  conn->handshakeDone = true;
  conn->serverName = sni ? sni : "";
  conn->resumed = SSL_session_reused(ssl) == 1;
  return true;
}

// Answers requests until the connection ends; true if it is to end with a
// close_notify.
std::optional<std::string> TestPeer::readRequest(SSL* ssl, int fd, std::string& pending,
                                                 size_t& read) {
  char buf[16 * 1024];
  size_t length;
  while ((length = completeRequestLength(pending)) == 0) {
    size_t limit;
    {
      std::lock_guard<std::mutex> lock(mu_);
      limit = readLimit_;
    }
    if (read >= limit) {
      idleFor(fd, kForever);
      return std::nullopt;
    }
    const int n = SSL_read(ssl, buf, static_cast<int>(std::min(sizeof buf, limit - read)));
    if (n <= 0) return std::nullopt;
    read += static_cast<size_t>(n);
    pending.append(buf, static_cast<size_t>(n));
  }
  std::string request = pending.substr(0, length);
  pending.erase(0, length);
  return request;
}

bool TestPeer::serveRequests(SSL* ssl, int fd, int number) {
  std::string pending;
  size_t read = 0;
  for (int index = 0;; ++index) {
    std::optional<std::string> bytes = readRequest(ssl, fd, pending, read);
    if (!bytes) return false;
    const After after = sendReply(ssl, fd, replyFor(Received{number, index, std::move(*bytes)}));
    if (after != After::kNextRequest) return after == After::kCloseNotify;
  }
}

// Records the request and picks its reply.
Reply TestPeer::replyFor(const Received& request) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(mu_);
    received_.push_back(request);
    changed_.notify_all();
    if (handler_) {
      handler = handler_;
    } else if (scriptNext_ < script_.size()) {
      return std::move(script_[scriptNext_++]);
    } else {
      return http(500);
    }
  }
  std::lock_guard<std::mutex> lock(handlerMu_);
  return handler(request);
}

}  // namespace tandrel::test
