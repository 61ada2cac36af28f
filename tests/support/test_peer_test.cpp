// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Proves the scripted peer against a bare OpenSSL client, so library tests can
// rely on it: exact request capture, record boundaries, cut-off replies, SNI,
// certificate identities that verify (or not) against SSL_CERT_FILE, ports,
// and every way it can be slow or hold a connection open.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_peer.h"

namespace tandrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

struct ClientOptions {
  const char* sni = "localhost";         // nullptr: send no SNI
  const char* verifyHost = "localhost";  // nullptr: check the chain only
  bool legacy = false;                   // also accept TLS 1.0/1.1
  uint16_t port = 443;
  // Longest wait for the peer in any one read, the handshake's included: a
  // peer that wrongly waits for more input fails the test instead of hanging it.
  milliseconds readTimeout = seconds(10);
};

sockaddr_in loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return addr;
}

// A non-blocking socket whose connect to 127.0.0.1:port is under way (or done).
int startConnect(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(port);
  const int rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  EXPECT_TRUE(rc == 0 || errno == EINPROGRESS) << std::strerror(errno);
  return fd;
}

// A blocking socket connected to 127.0.0.1:port, or -1.
int connectTcp(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_in addr = loopback(port);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) return fd;
  close(fd);
  return -1;
}

// The events of `events` that fd reports within `timeout` (plus POLLERR and
// POLLHUP), 0 if none.
short waitFor(int fd, short events, milliseconds timeout) {
  pollfd p{fd, events, 0};
  return poll(&p, 1, static_cast<int>(timeout.count())) == 1 ? p.revents : 0;
}

int socketError(int fd) {
  int error = -1;
  socklen_t length = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  return error;
}

milliseconds since(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// Minimal blocking TLS client trusting only OpenSSL's default store, which the
// test main() pointed at the test CA.
class RawClient {
 public:
  explicit RawClient(const ClientOptions& options = {})
      : RawClient(options, connectTcp(options.port)) {}

  // Shakes hands over fd, a connected TCP socket that it takes over and puts
  // in blocking mode; -1 leaves it unconnected.
  RawClient(const ClientOptions& options, int fd) : fd_(fd), readTimeout_(options.readTimeout) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_default_verify_paths(ctx_);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (options.legacy) {
      SSL_CTX_set_min_proto_version(ctx_, 0);
      SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
    } else {
      SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    }
    ssl_ = SSL_new(ctx_);
    if (options.sni) SSL_set_tlsext_host_name(ssl_, options.sni);
    if (options.verifyHost) SSL_set1_host(ssl_, options.verifyHost);
    if (fd_ < 0) return;

    fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    setReadTimeout(readTimeout_);
    SSL_set_fd(ssl_, fd_);
    handshakeOk_ = SSL_connect(ssl_) == 1;
    ERR_clear_error();
  }

  // No SSL_shutdown: the peer may already be gone, and a close_notify written
  // to a dead socket would raise SIGPIPE in the test process.
  ~RawClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    if (fd_ >= 0) close(fd_);
  }

  bool handshakeOk() const { return handshakeOk_; }
  long verifyResult() const { return SSL_get_verify_result(ssl_); }
  int version() const { return SSL_version(ssl_); }
  bool gotCloseNotify() const { return (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }
  // OpenSSL's reason for the failed read that ended readsUntilClosed(); 0 for
  // a clean end.
  int endReason() const { return endReason_; }
  // Every byte taken off the socket, TLS framing included.
  uint64_t bytesReceived() const { return BIO_number_read(SSL_get_rbio(ssl_)); }
  // True if for `duration` no application byte arrives and the connection
  // stays open. Before a handshake, no byte of any kind may arrive; after it,
  // TLS 1.3 session tickets are taken in stride.
  bool quietFor(milliseconds duration) {
    if (!handshakeOk_) return waitFor(fd_, POLLIN, duration) == 0;
    setReadTimeout(duration);
    char byte;
    const int r = SSL_peek(ssl_, &byte, 1);
    const bool quiet = r <= 0 && SSL_get_error(ssl_, r) == SSL_ERROR_WANT_READ;  // timed out
    ERR_clear_error();
    setReadTimeout(readTimeout_);
    return quiet;
  }

  void send(const std::string& bytes) {
    ASSERT_EQ(SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())),
              static_cast<int>(bytes.size()));
  }

  // Reads exactly n bytes, or fewer if the connection ends first.
  std::string read(size_t n) {
    std::string data(n, '\0');
    size_t got = 0;
    while (got < n) {
      const int r = SSL_read(ssl_, data.data() + got, static_cast<int>(n - got));
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    data.resize(got);
    return data;
  }

  // The result of one SSL_read: "" once the connection has ended.
  std::string readOnce() {
    std::string buf(64 * 1024, '\0');
    const int r = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
    ERR_clear_error();
    buf.resize(r > 0 ? static_cast<size_t>(r) : 0);
    return buf;
  }

  // The result of every SSL_read until the connection ends.
  std::vector<std::string> readsUntilClosed() {
    std::vector<std::string> reads;
    std::string buf(64 * 1024, '\0');
    for (;;) {
      const int r = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
      if (r <= 0) {
        endReason_ = ERR_GET_REASON(ERR_peek_last_error());
        ERR_clear_error();
        return reads;
      }
      reads.emplace_back(buf.data(), static_cast<size_t>(r));
    }
  }

 private:
  void setReadTimeout(milliseconds timeout) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(timeout).count();
    const timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }

  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
  milliseconds readTimeout_;
  bool handshakeOk_ = false;
  int endReason_ = 0;
};

std::string join(const std::vector<std::string>& parts) {
  std::string all;
  for (const std::string& p : parts) all += p;
  return all;
}

const std::string kGet = "GET /a HTTP/1.1\r\nHost: localhost\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: 2\r\n\r\nok";

TEST(TestPeer, RecordsRequestsExactlyAsSent) {
  const std::string post =
      "POST /b HTTP/1.1\r\nHost: localhost\r\nContent-Length: 11\r\n\r\nx=1&y=\r\n\r\nz";
  const std::string lowerCase = "PUT /c HTTP/1.1\r\ncontent-LENGTH: 3\r\n\r\nabc";
  struct Case {
    const char* name;
    std::vector<std::string> writes;
    std::vector<std::string> requests;
  };
  const Case cases[] = {
      {"request without body", {kGet}, {kGet}},
      {"body containing a blank line, sent in pieces",
       {post.substr(0, 10), post.substr(10, 50), post.substr(60)},
       {post}},
      {"header name in odd case", {lowerCase}, {lowerCase}},
      {"two requests in one write", {kGet + post}, {kGet, post}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script(std::vector<Reply>(c.requests.size(), http(200, "ok")));
    RawClient client;
    ASSERT_TRUE(client.handshakeOk());
    for (const std::string& w : c.writes) client.send(w);
    for (size_t i = 0; i < c.requests.size(); ++i) EXPECT_EQ(client.read(kOk.size()), kOk);

    const std::vector<Received> got = peer.received();
    ASSERT_EQ(got.size(), c.requests.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].connection, 0);
      EXPECT_EQ(got[i].index, static_cast<int>(i));
      EXPECT_EQ(got[i].bytes, c.requests[i]);
    }
    EXPECT_EQ(peer.requests(), c.requests);
  }
}

TEST(TestPeer, RequestsBeyondTheScriptGet500AndAreRecorded) {
  TestPeer peer;
  peer.script({http(200, "ok")});
  RawClient client;
  client.send(kGet);
  EXPECT_EQ(client.read(kOk.size()), kOk);
  client.send(kGet);
  const std::string error =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/xml\r\nContent-Length: 0\r\n\r\n";
  EXPECT_EQ(client.read(error.size()), error);
  EXPECT_THAT(peer.requests(), ElementsAre(kGet, kGet));
}

TEST(TestPeer, HttpBuildsStatusLineHeadersAndLength) {
  EXPECT_THAT(http(302, "", {{"Location", "/x"}}).records,
              ElementsAre("HTTP/1.1 302 Found\r\nLocation: /x\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_THAT(http(404, "gone", {}).records,
              ElementsAre("HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"));
  EXPECT_THAT(http(418, "").records,
              ElementsAre("HTTP/1.1 418 Status\r\nContent-Type: text/xml\r\nContent-Length: 0\r\n\r\n"));
  EXPECT_THAT(split("abcdefg", {0, 3, 3, 7}).records, ElementsAre("", "abc", "", "defg", ""));
}

TEST(TestPeer, EachRecordArrivesAsItsOwnRead) {
  // A 50 MB record with a position-dependent pattern, between two tiny ones:
  // the big one must arrive whole in maximum-size records and the caller's
  // boundaries around it must survive.
  std::string big(50u << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
  struct Case {
    const char* name;
    Reply reply;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {"split reply", split(kOk, {5, 20}), {kOk.substr(0, 5), kOk.substr(5, 15), kOk.substr(20)}},
      {"skips empty records", split("abc", {0, 1, 1}), {"a", "bc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    Reply reply = c.reply;
    reply.closeAfterReply = true;
    peer.script({reply});
    RawClient client;
    client.send(kGet);
    EXPECT_EQ(client.readsUntilClosed(), c.reads);
    EXPECT_TRUE(client.gotCloseNotify());
  }

  TestPeer peer;
  Reply reply;
  reply.records = {"<", big, ">"};
  reply.closeAfterReply = true;
  peer.script({reply});
  RawClient client;
  client.send(kGet);
  std::vector<std::string> reads = client.readsUntilClosed();
  ASSERT_GE(reads.size(), 3u);
  EXPECT_EQ(reads.front(), "<");
  EXPECT_EQ(reads.back(), ">");
  std::vector<std::string> middle(reads.begin() + 1, reads.end() - 1);
  EXPECT_EQ(middle.size(), big.size() / 16384);
  EXPECT_TRUE(std::all_of(middle.begin(), middle.end(),
                          [](const std::string& r) { return r.size() == 16384; }));
  EXPECT_TRUE(join(middle) == big);
}

TEST(TestPeer, CloseAfterCutsTheReplyAtTheExactByte) {
  struct Case {
    long closeAfter;
    std::vector<std::string> reads;
  };
  const Case cases[] = {
      {0, {}},
      {3, {"abc"}},
      {7, {"abcdefg"}},
      {10, {"abcdefg", "hij"}},
      {14, {"abcdefg", "hijklmn"}},
      {100, {"abcdefg", "hijklmn"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.closeAfter);
    TestPeer peer;
    Reply reply = split("abcdefghijklmn", {7});
    reply.closeAfter = c.closeAfter;
    peer.script({reply});
    RawClient client;
    client.send(kGet);
    EXPECT_EQ(client.readsUntilClosed(), c.reads);
    EXPECT_FALSE(client.gotCloseNotify());  // a dropped connection, not a clean TLS close
    EXPECT_TRUE(peer.waitForQuiet());
    EXPECT_THAT(peer.requests(), ElementsAre(kGet));
  }
}

TEST(TestPeer, CutEndsTheReplyTheChosenWay) {
  struct Case {
    Reply::Cut cut;
    bool closeNotify;
    int reason;
  };
  const Case cases[] = {
      {Reply::Cut::kDrop, false, SSL_R_UNEXPECTED_EOF_WHILE_READING},
      {Reply::Cut::kCloseNotify, true, 0},
      {Reply::Cut::kFatalAlert, false, SSL_R_BAD_RECORD_TYPE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cut));
    TestPeer peer;
    Reply reply = split("abcdefghij", {4});
    reply.closeAfter = 6;
    reply.cut = c.cut;
    peer.script({reply});
    RawClient client;
    client.send(kGet);
    EXPECT_EQ(client.readsUntilClosed(), (std::vector<std::string>{"abcd", "ef"}));
    EXPECT_EQ(client.gotCloseNotify(), c.closeNotify);
    EXPECT_EQ(client.endReason(), c.reason);
    EXPECT_TRUE(peer.waitForQuiet());
  }
}

TEST(TestPeer, NoReplyRecordsTheRequestAndHangsUp) {
  TestPeer peer;
  Reply reply = http(200, "never sent");
  reply.noReply = true;
  peer.script({reply});
  RawClient client;
  client.send(kGet);
  EXPECT_THAT(client.readsUntilClosed(), IsEmpty());
  EXPECT_THAT(peer.requests(), ElementsAre(kGet));
}

// The three ways a server's close meets a request it never answers.
TEST(TestPeer, UnansweredRecordsTheRequestAndEndsTheChosenWay) {
  struct Case {
    Reply::Cut cut;
    bool closeNotify;
    int reason;      // OpenSSL's reason for the failed read
    int systemError;  // errno after it
  };
  const Case cases[] = {
      {Reply::Cut::kDrop, false, SSL_R_UNEXPECTED_EOF_WHILE_READING, 0},
      {Reply::Cut::kCloseNotify, true, 0, 0},
      {Reply::Cut::kReset, false, 0, ECONNRESET},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.cut));
    TestPeer peer;
    peer.script({unanswered(c.cut)});
    RawClient client;
    client.send(kGet);
    errno = 0;
    EXPECT_THAT(client.readsUntilClosed(), IsEmpty());
    EXPECT_EQ(errno, c.systemError);
    EXPECT_EQ(client.gotCloseNotify(), c.closeNotify);
    EXPECT_EQ(client.endReason(), c.reason);
    EXPECT_THAT(peer.requests(), ElementsAre(kGet));
    EXPECT_TRUE(peer.waitForQuiet());
  }
}

TEST(TestPeer, RequestCutShortIsNotRecorded) {
  TestPeer peer;
  {
    RawClient client;
    client.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nonly5");
  }
  EXPECT_TRUE(peer.waitForQuiet());
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_THAT(peer.requests(), IsEmpty());
}

TEST(TestPeer, ServesConnectionsConcurrentlyAndRecordsSni) {
  TestPeer peer;
  peer.handle([](const Received& r) {
    return http(200, std::to_string(r.connection) + "/" + std::to_string(r.index), {});
  });
  const auto reply = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\n" + body;
  };
  RawClient idle;
  ClientOptions noSni;
  noSni.sni = nullptr;
  RawClient busy(noSni);
  ASSERT_TRUE(idle.handshakeOk());
  ASSERT_TRUE(busy.handshakeOk());
  // The first connection sits idle while the second one is served.
  busy.send(kGet);
  EXPECT_EQ(busy.read(reply("").size() + 3), reply("1/0"));
  idle.send(kGet + kGet);
  EXPECT_EQ(idle.read(2 * (reply("").size() + 3)), reply("0/0") + reply("0/1"));

  EXPECT_TRUE(peer.waitForRequests(3, std::chrono::seconds(5)));
  EXPECT_FALSE(peer.waitForRequests(4, std::chrono::milliseconds(50)));
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_THAT(peer.serverNames(), ElementsAre("localhost", ""));
}

TEST(TestPeer, IdentitiesVerifyOnlyAgainstTheTrustedCa) {
  struct Case {
    Identity identity;
    const char* verifyHost;
    bool ok;
    long verifyResult;
  };
  const Case cases[] = {
      {Identity::Localhost, "localhost", true, X509_V_OK},
      {Identity::UntrustedLocalhost, nullptr, false, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {Identity::OtherName, "localhost", false, X509_V_ERR_HOSTNAME_MISMATCH},
      {Identity::OtherName, "other.example", true, X509_V_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.identity));
    SCOPED_TRACE(c.verifyHost ? c.verifyHost : "(no host check)");
    TestPeer peer(c.identity);
    peer.script({http(200, "ok")});
    {
      ClientOptions options;
      options.verifyHost = c.verifyHost;
      RawClient client(options);
      EXPECT_EQ(client.handshakeOk(), c.ok);
      EXPECT_EQ(client.verifyResult(), c.verifyResult);
      if (c.ok) {
        client.send(kGet);
        EXPECT_EQ(client.read(kOk.size()), kOk);
      }
    }
    EXPECT_TRUE(peer.waitForQuiet());
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.serverNames().size(), c.ok ? 1u : 0u);
  }
}

TEST(TestPeer, SetMaxTlsMakesThePeerSpeakAnOldProtocol) {
  TestPeer peer;
  peer.setMaxTls(TLS1_1_VERSION);
  {
    RawClient modern;
    EXPECT_FALSE(modern.handshakeOk());
  }
  ClientOptions legacy;
  legacy.legacy = true;
  RawClient old(legacy);
  ASSERT_TRUE(old.handshakeOk());
  EXPECT_EQ(old.version(), TLS1_1_VERSION);
  peer.script({http(200, "ok")});
  old.send(kGet);
  EXPECT_EQ(old.read(kOk.size()), kOk);
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_THAT(peer.serverNames(), ElementsAre("localhost"));
}

TEST(TestPeer, DestructionUnblocksAStalledReply) {
  const std::string big(50u << 20, 'z');
  auto peer = std::make_unique<TestPeer>();
  peer->script({raw(big)});
  RawClient client;
  client.send(kGet);
  ASSERT_TRUE(peer->waitForRequests(1, std::chrono::seconds(10)));
  peer.reset();  // the client has read nothing; the writer must not wait for it
  const std::string got = join(client.readsUntilClosed());
  EXPECT_LT(got.size(), big.size());
  EXPECT_EQ(got, big.substr(0, got.size()));
}

TEST(TestPeer, PeersListenOnTheirOwnPorts) {
  TestPeer standard;
  TestPeer other(Identity::OtherName, 8443);
  TestPeer anyPort(Identity::Localhost, 0);
  EXPECT_EQ(standard.port(), 443);
  EXPECT_EQ(other.port(), 8443);
  EXPECT_NE(anyPort.port(), 0);
  struct Case {
    TestPeer* peer;
    const char* host;
    std::string body;
  };
  const Case cases[] = {
      {&standard, "localhost", "443"},
      {&other, "other.example", "8443"},
      {&anyPort, "localhost", "any"},
  };
  for (const Case& c : cases) c.peer->script({http(200, c.body, {})});
  // All three are open at once; each client reaches only the peer it chose.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer->port());
    ClientOptions options;
    options.port = c.peer->port();
    options.sni = c.host;
    options.verifyHost = c.host;
    RawClient client(options);
    ASSERT_TRUE(client.handshakeOk());
    client.send(kGet);
    const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(c.body.size()) + "\r\n\r\n" + c.body;
    EXPECT_EQ(client.read(reply.size()), reply);
    EXPECT_THAT(c.peer->requests(), ElementsAre(kGet));
    EXPECT_THAT(c.peer->serverNames(), ElementsAre(c.host));
  }
}

TEST(TestPeer, SlowHandshakeStartsAfterTheDelay) {
  TestPeer peer;
  peer.setHandshakeDelay(milliseconds(400));
  peer.script({http(200, "ok")});
  const Clock::time_point start = Clock::now();
  RawClient client;
  const milliseconds took = since(start);
  ASSERT_TRUE(client.handshakeOk());
  EXPECT_GE(took, milliseconds(400));
  EXPECT_LT(took, seconds(8));
  client.send(kGet);
  EXPECT_EQ(client.read(kOk.size()), kOk);
  EXPECT_THAT(peer.serverNames(), ElementsAre("localhost"));
}

TEST(TestPeer, SlowReplyWaitsBeforeTheFirstRecordAndBetweenRecords) {
  TestPeer peer;
  Reply reply = split(kOk, {5, 5, 20});  // the empty element costs no pause
  reply.delayFirst = milliseconds(300);
  reply.pause = milliseconds(200);
  peer.script({reply});
  RawClient client;
  ASSERT_TRUE(client.handshakeOk());
  const std::string pieces[] = {kOk.substr(0, 5), kOk.substr(5, 15), kOk.substr(20)};
  const milliseconds earliest[] = {milliseconds(300), milliseconds(500), milliseconds(700)};
  const Clock::time_point start = Clock::now();
  client.send(kGet);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(client.readOnce(), pieces[i]);
    EXPECT_GE(since(start), earliest[i]);
  }
  EXPECT_LT(since(start), seconds(8));
  EXPECT_TRUE(client.quietFor(milliseconds(100)));  // the connection stays open for more
  EXPECT_THAT(peer.requests(), ElementsAre(kGet));
}

// Each way of keeping a client waiting sends nothing and keeps the connection
// open, yet ends at once when the client hangs up or the peer is destroyed,
// long before its own time would run out.
TEST(TestPeer, EveryWaitEndsWhenEitherSideLeaves) {
  Reply slowFirst = raw("abc");
  slowFirst.delayFirst = seconds(60);
  Reply slowSecond = split("abcdef", {3});
  slowSecond.pause = seconds(60);
  Reply silent = raw("never sent");
  silent.silent = true;
  struct Case {
    const char* name;
    milliseconds handshakeDelay;
    Reply reply;           // to the request sent once the handshake is done
    std::string received;  // what the client gets before the peer goes quiet
  };
  const Case cases[] = {
      {"slow handshake", seconds(60), http(200), ""},
      {"handshake never starts", kForever, http(200), ""},
      {"slow first record", milliseconds(0), slowFirst, ""},
      {"slow second record", milliseconds(0), slowSecond, "abc"},
      {"silent", milliseconds(0), silent, ""},
  };
  for (const Case& c : cases) {
    for (const bool peerLeaves : {false, true}) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(peerLeaves ? "peer destroyed" : "client hangs up");
      auto peer = std::make_unique<TestPeer>();
      peer->setHandshakeDelay(c.handshakeDelay);
      peer->script({c.reply});
      const bool handshakes = c.handshakeDelay == milliseconds(0);
      ClientOptions options;
      options.readTimeout = handshakes ? seconds(10) : milliseconds(300);
      auto client = std::make_unique<RawClient>(options);
      ASSERT_EQ(client->handshakeOk(), handshakes);
      if (handshakes) {
        client->send(kGet);
        if (!c.received.empty()) {
          EXPECT_EQ(client->readOnce(), c.received);
        }
        ASSERT_TRUE(peer->waitForRequests(1, seconds(10)));
      } else {
        EXPECT_EQ(client->bytesReceived(), 0u);  // not even a ServerHello
      }
      EXPECT_TRUE(client->quietFor(milliseconds(200)));
      EXPECT_EQ(peer->connections(), 1);

      if (peerLeaves) {
        const Clock::time_point start = Clock::now();
        peer.reset();
        EXPECT_LT(since(start), seconds(5));
        if (handshakes) {
          EXPECT_EQ(client->readOnce(), "");  // the peer's shutdown ends the connection
        }
      } else {
        client.reset();
        EXPECT_TRUE(peer->waitForQuiet());
        EXPECT_EQ(peer->requests().size(), handshakes ? 1u : 0u);
        EXPECT_EQ(peer->serverNames().size(), handshakes ? 1u : 0u);
      }
    }
  }
}

TEST(TestPeer, StalledAcceptsHoldAConnectUntilReleased) {
  TestPeer peer;
  peer.script({http(200, "ok")});
  peer.stallAccepts(true);
  const int fd = startConnect(peer.port());
  EXPECT_EQ(waitFor(fd, POLLOUT, milliseconds(300)), 0);  // SYN dropped: still in progress
  peer.stallAccepts(false);
  // Connected by the client's next SYN retransmission.
  ASSERT_EQ(waitFor(fd, POLLOUT, seconds(8)), POLLOUT);
  EXPECT_EQ(socketError(fd), 0);
  RawClient client({}, fd);
  ASSERT_TRUE(client.handshakeOk());
  client.send(kGet);
  EXPECT_EQ(client.read(kOk.size()), kOk);
  EXPECT_EQ(peer.connections(), 1);  // the peer's own queue fillers are not counted
  const std::vector<Received> got = peer.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].connection, 0);
  EXPECT_EQ(got[0].bytes, kGet);
}

TEST(TestPeer, TimedStallMakesAConnectSlowThenAcceptsAsUsual) {
  TestPeer peer;
  peer.script({http(200, "ok"), http(200, "ok")});
  peer.stallAcceptsFor(milliseconds(500));
  const Clock::time_point start = Clock::now();
  RawClient slow;
  const milliseconds took = since(start);
  ASSERT_TRUE(slow.handshakeOk());
  EXPECT_GE(took, milliseconds(500));
  EXPECT_LT(took, seconds(8));
  RawClient next;
  ASSERT_TRUE(next.handshakeOk());
  for (RawClient* client : {&slow, &next}) {
    client->send(kGet);
    EXPECT_EQ(client->read(kOk.size()), kOk);
  }
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_THAT(peer.requests(), ElementsAre(kGet, kGet));
}

TEST(TestPeer, StallNeverReleasedEndsWithThePeer) {
  auto peer = std::make_unique<TestPeer>();
  peer->stallAccepts(true);
  const int fd = startConnect(443);
  EXPECT_EQ(waitFor(fd, POLLOUT, milliseconds(300)), 0);
  const Clock::time_point start = Clock::now();
  peer.reset();
  EXPECT_LT(since(start), seconds(5));
  // With the listener gone, the client's next SYN is refused.
  EXPECT_NE(waitFor(fd, POLLOUT, seconds(8)), 0);
  EXPECT_EQ(socketError(fd), ECONNREFUSED);
  close(fd);
}

std::atomic<int> signalsCaught{0};
void countSignal(int) { signalsCaught.fetch_add(1, std::memory_order_relaxed); }

std::set<pid_t> threadIds() {
  std::set<pid_t> ids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ids.insert(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return ids;
}

// Interrupts every thread started after it, every millisecond, with a signal
// whose handler is installed without SA_RESTART, so that each of their
// blocking calls may fail with EINTR. (A process-wide interval timer would
// not do: the kernel keeps handing its signal to the same idle thread.)
// REQUIRES: those threads are gone before it is destroyed, so no signal is
// left pending for the default action, which ends the process.
class SignalStorm {
 public:
  SignalStorm() : spared_(threadIds()) {
    struct sigaction action{};
    action.sa_handler = countSignal;
    sigaction(SIGUSR1, &action, &old_);
    thread_ = std::thread([this] { storm(); });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    sigaction(SIGUSR1, &old_, nullptr);
  }

 private:
  void storm() {
    const pid_t self = gettid();
    while (!stop_) {
      for (const pid_t id : threadIds()) {
        if (id != self && spared_.count(id) == 0) tgkill(getpid(), id, SIGUSR1);
      }
      std::this_thread::sleep_for(milliseconds(1));
    }
  }

  const std::set<pid_t> spared_;
  struct sigaction old_{};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST(TestPeer, EveryWaitSurvivesASignalEveryMillisecond) {
  signalsCaught = 0;
  SignalStorm storm;  // outlives the peer, whose threads are its targets
  TestPeer peer;
  peer.setHandshakeDelay(milliseconds(100));
  Reply reply = split(kOk, {5, 20});
  reply.delayFirst = milliseconds(100);
  reply.pause = milliseconds(100);
  reply.closeAfterReply = true;
  peer.script({reply});
  peer.stallAcceptsFor(milliseconds(300));
  {
    RawClient client;
    ASSERT_TRUE(client.handshakeOk());
    std::this_thread::sleep_for(milliseconds(100));  // the peer waits in a read meanwhile
    client.send(kGet);
    EXPECT_EQ(client.readsUntilClosed(),
              (std::vector<std::string>{kOk.substr(0, 5), kOk.substr(5, 15), kOk.substr(20)}));
    EXPECT_TRUE(client.gotCloseNotify());
  }
  EXPECT_TRUE(peer.waitForQuiet());
  EXPECT_GT(signalsCaught.load(), 200);  // both peer threads, for well over 0.5 s
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_THAT(peer.requests(), ElementsAre(kGet));
}

}  // namespace
}  // namespace tandrel::test
