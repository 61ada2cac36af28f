// Proves the scripted peer against a bare OpenSSL client, so library tests can
// rely on it: exact request capture, record boundaries, cut-off replies, SNI,
// and certificate identities that verify (or not) against SSL_CERT_FILE.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "test_peer.h"

namespace tandrel::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

struct ClientOptions {
  const char* sni = "localhost";         // nullptr: send no SNI
  const char* verifyHost = "localhost";  // nullptr: check the chain only
  bool legacy = false;                   // also accept TLS 1.0/1.1
};

// Minimal blocking TLS client trusting only OpenSSL's default store, which the
// test main() pointed at the test CA.
class RawClient {
 public:
  explicit RawClient(const ClientOptions& options = {}) {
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

    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A peer that wrongly waits for more input should fail the test, not hang it.
    const timeval timeout{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(443);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    SSL_set_fd(ssl_, fd_);
    handshakeOk_ = SSL_connect(ssl_) == 1;
  }

  // No SSL_shutdown: the peer may already be gone, and a close_notify written
  // to a dead socket would raise SIGPIPE in the test process.
  ~RawClient() {
    SSL_free(ssl_);
    SSL_CTX_free(ctx_);
    close(fd_);
  }

  bool handshakeOk() const { return handshakeOk_; }
  long verifyResult() const { return SSL_get_verify_result(ssl_); }
  int version() const { return SSL_version(ssl_); }
  bool gotCloseNotify() const { return (SSL_get_shutdown(ssl_) & SSL_RECEIVED_SHUTDOWN) != 0; }
  // OpenSSL's reason for the failed read that ended readsUntilClosed(); 0 for
  // a clean end.
  int endReason() const { return endReason_; }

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
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  int fd_ = -1;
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

}  // namespace
}  // namespace tandrel::test
