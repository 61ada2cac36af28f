// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Connecting: name lookup, TCP, the TLS handshake, what each failure writes
// and how it is described for people.
#include "net/connection.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <chrono>
#include <thread>

#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel {
namespace {

using test::Identity;
using test::TestPeer;

struct Attempt {
  int code;
  test::Output output;
  bool gotConnection;
  std::string failure;
};

Attempt connectTo(const std::string& host, TimeLimits limits = {}) {
  Attempt attempt{};
  Connection* connection = nullptr;
  ServiceAddress address;
  EXPECT_TRUE(parseServiceAddress(host, &address)) << host;
  attempt.output = test::captureOutput([&] {
    attempt.code = openConnection(Endpoint{address, limits}, &connection, &attempt.failure);
  });
  attempt.gotConnection = connection != nullptr;
  closeConnection(connection);
  return attempt;
}

// A plain TCP server on 127.0.0.1:443 that answers the first bytes it gets
// with an HTTP error page, as a web server without TLS would.
class PlainServer {
 public:
  PlainServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(443);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::thread([this] {
      int client = accept(fd_, nullptr, nullptr);
      if (client < 0) return;
      char buffer[512];
      if (recv(client, buffer, sizeof buffer, 0) > 0) {
        static const char kPage[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
        send(client, kPage, sizeof kPage - 1, MSG_NOSIGNAL);
      }
      close(client);
    });
  }
  ~PlainServer() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
    close(fd_);
  }

 private:
  int fd_;
  std::thread thread_;
};

TEST(OpenConnection, VerifiesTheServerAndSendsItsName) {
  TestPeer peer;
  Attempt attempt = connectTo("localhost");
  EXPECT_EQ(attempt.code, 0);
  EXPECT_TRUE(attempt.gotConnection);
  EXPECT_EQ(attempt.output.out + attempt.output.err, "");
  EXPECT_EQ(attempt.failure, "");
  peer.waitForQuiet();
  EXPECT_EQ(peer.serverNames(), std::vector<std::string>{"localhost"});
}

int socketOption(int socket, int level, int name) {
  int value = -1;
  socklen_t length = sizeof value;
  EXPECT_EQ(getsockopt(socket, level, name, &value, &length), 0);
  return value;
}

// A peer that vanishes without a word must end a wait rather than hold it:
// keep-alive probes after a minute of silence find out.
TEST(OpenConnection, TheSocketProbesAnIdlePeerAndNeverBlocks) {
  TestPeer peer;
  Connection* connection = nullptr;
  std::string failure;
  ASSERT_EQ(openConnection(Endpoint{{"localhost"}, {}}, &connection, &failure), 0);
  EXPECT_EQ(socketOption(connection->socket, SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_EQ(socketOption(connection->socket, IPPROTO_TCP, TCP_KEEPIDLE), 60);
  EXPECT_EQ(socketOption(connection->socket, IPPROTO_TCP, TCP_KEEPINTVL), 10);
  EXPECT_EQ(socketOption(connection->socket, IPPROTO_TCP, TCP_KEEPCNT), 6);
  // Small writes go out at once, not after the peer's delayed acknowledgement.
  EXPECT_NE(socketOption(connection->socket, IPPROTO_TCP, TCP_NODELAY), 0);
  EXPECT_NE(fcntl(connection->socket, F_GETFL) & O_NONBLOCK, 0);
  EXPECT_EQ(connection->stallMs, kDefaultStallMs);
  closeConnection(connection);
}

TEST(OpenConnection, RefusesServersItCannotTrustAndSaysWhy) {
  struct Case {
    const char* name;
    Identity identity;
    int maxTls;
    std::string failure;
  } cases[] = {
      {"certificate from an untrusted CA", Identity::UntrustedLocalhost, 0,
       "the certificate of localhost:443 is not accepted: unable to get local issuer certificate"},
      {"certificate for another host name", Identity::OtherName, 0,
       "the certificate of localhost:443 is not accepted: hostname mismatch"},
      {"server that speaks only TLS 1.1", Identity::Localhost, TLS1_1_VERSION,
       "TLS handshake with localhost:443 failed: tlsv1 alert protocol version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(c.identity);
    if (c.maxTls != 0) peer.setMaxTls(c.maxTls);
    Attempt attempt = connectTo("localhost");
    EXPECT_EQ(attempt.code, ERROR_TLS_HANDSHAKE);
    EXPECT_FALSE(attempt.gotConnection);
    EXPECT_EQ(attempt.output.out + attempt.output.err, "");
    EXPECT_EQ(attempt.failure, c.failure);
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(peer.waitForQuiet());  // the failed set-up closed its socket
  }
}

TEST(OpenConnection, AServerWithoutTlsIsNamedAsSuch) {
  PlainServer server;
  Attempt attempt = connectTo("localhost");
  EXPECT_EQ(attempt.code, ERROR_TLS_HANDSHAKE);
  EXPECT_EQ(attempt.output.out + attempt.output.err, "");
  EXPECT_EQ(attempt.failure, "localhost:443 does not speak TLS (wrong version number)");
}

// With nothing listening, the designed line tells of the last address tried
// only, however many the host has.
TEST(OpenConnection, NothingListeningIsAConnectFailure) {
  struct Case {
    const char* host;
    std::string failure;
  } cases[] = {
      {"localhost", "cannot connect to localhost:443 (127.0.0.1): Connection refused (111)"},
      {"two-addresses.test",
       "cannot connect to two-addresses.test:443 (127.0.0.2): Connection refused (111)"},
      {"[::1]", "cannot connect to [::1]:443 (::1): Connection refused (111)"},
      {"six-only.test", "cannot connect to six-only.test:443 (::1): Connection refused (111)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Attempt attempt = connectTo(c.host);
    EXPECT_EQ(attempt.code, ERROR_CONNECT);
    EXPECT_FALSE(attempt.gotConnection);
    EXPECT_EQ(attempt.output.out, "");
    EXPECT_EQ(attempt.output.err, "Connect failed: 111 Connection refused.\n");
    EXPECT_EQ(attempt.failure, c.failure);
  }
}

TEST(OpenConnection, UnknownHostIsAConnectFailureWithTheDesignedLine) {
  Attempt attempt = connectTo("no-such-host.invalid");
  EXPECT_EQ(attempt.code, ERROR_CONNECT);
  EXPECT_EQ(attempt.output.out, "");
  // The full stop really does come after the line end.
  EXPECT_EQ(attempt.output.err, "Cannot resolve host: no-such-host.invalid\n.");
  EXPECT_EQ(attempt.failure.rfind("cannot resolve host no-such-host.invalid: ", 0), 0u)
      << attempt.failure;
}

// The addresses of two-addresses.test, in the order the resolver gives them.
std::vector<std::string> addressesOfTwoAddresses() {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::vector<std::string> addresses;
  if (getaddrinfo("two-addresses.test", nullptr, &hints, &found) != 0) return addresses;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr, text, sizeof text);
    addresses.push_back(text);
  }
  freeaddrinfo(found);
  return addresses;
}

TEST(OpenConnection, TriesEveryAddressOfTheHostInTurn) {
  // Nothing listens on the first address; the service is on the second.
  ASSERT_EQ(addressesOfTwoAddresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  TestPeer peer(Identity::Localhost, 443, "127.0.0.2");
  Attempt attempt = connectTo("two-addresses.test");
  // The second address answered: the handshake ran and refused the
  // certificate, which is issued for localhost.
  EXPECT_EQ(attempt.code, ERROR_TLS_HANDSHAKE);
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(attempt.output.out + attempt.output.err, "");
  EXPECT_EQ(attempt.failure,
            "the certificate of two-addresses.test:443 is not accepted: hostname mismatch");
}

// Addresses of both families, by name and as literals; an address literal
// is checked against the certificate's IP addresses and sends no server name.
TEST(OpenConnection, ReachesIpv6AndIpv4Addresses) {
  struct Case {
    const char* host;
    const char* peerAddress;
    Identity identity;
    int code;
    std::string failure;
    std::vector<std::string> serverNames;
  } cases[] = {
      {"six-only.test", "::1", Identity::TestHosts, 0, "", {"six-only.test"}},
      {"[::1]", "::1", Identity::TestHosts, 0, "", {""}},
      {"127.0.0.2", "127.0.0.2", Identity::TestHosts, 0, "", {""}},
      {"[::1]", "::1", Identity::Localhost, ERROR_TLS_HANDSHAKE,
       "the certificate of [::1]:443 is not accepted: IP address mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    TestPeer peer(c.identity, 443, c.peerAddress);
    Attempt attempt = connectTo(c.host);
    EXPECT_EQ(attempt.code, c.code);
    EXPECT_EQ(attempt.gotConnection, c.code == 0);
    EXPECT_EQ(attempt.output.out + attempt.output.err, "");
    EXPECT_EQ(attempt.failure, c.failure);
    EXPECT_EQ(peer.connections(), 1);
    peer.waitForQuiet();
    if (c.code == 0) {
      EXPECT_EQ(peer.serverNames(), c.serverNames);
    }
  }
}

// The first address of the host takes connections and never completes them
// (its SYNs are dropped); it may use only its share of the connect limit, so
// the second one, which serves, is still reached in time.
TEST(OpenConnection, AnAddressThatDropsConnectionsLeavesTimeForTheNext) {
  ASSERT_EQ(addressesOfTwoAddresses(), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}));
  TestPeer dropping(Identity::Localhost, 443, "127.0.0.1");
  dropping.stallAccepts(true);
  TestPeer serving(Identity::TestHosts, 443, "127.0.0.2");
  constexpr int kLimitMs = 3000;
  auto started = std::chrono::steady_clock::now();
  Attempt attempt = connectTo("two-addresses.test", {kLimitMs, 0});
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(attempt.code, 0) << attempt.failure;
  EXPECT_EQ(attempt.output.out + attempt.output.err, "");
  EXPECT_EQ(serving.connections(), 1);
  EXPECT_EQ(dropping.connections(), 0);
  // The first address had its turn (half the limit) before the second.
  EXPECT_GE(took, std::chrono::milliseconds(kLimitMs / 2 - 50));
  dropping.stallAccepts(false);
}

TEST(CloseConnection, NullDoesNothing) { closeConnection(nullptr); }

TEST(ServiceAddress, ReadsHostAndPort) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    uint16_t port;
    const char* authority;
  } cases[] = {
      {"lab.example", true, "lab.example", 443, "lab.example"},
      {"lab.example:8443", true, "lab.example", 8443, "lab.example:8443"},
      {"lab.example:443", true, "lab.example", 443, "lab.example"},
      {"127.0.0.1:1", true, "127.0.0.1", 1, "127.0.0.1:1"},
      {"lab.example:65535", true, "lab.example", 65535, "lab.example:65535"},
      {"lab.example:0", false},
      {"lab.example:65536", false},
      {"lab.example:", false},
      {"lab.example:44a", false},
      {"lab.example:+443", false},
      {"lab.example:443:1", false},
      {":443", false},
      {"", false},
      {"lab example", false},
      {"lab.example\r\nX: y", false},
      {"[::1]", true, "::1", 443, "[::1]"},
      {"[::1]:8443", true, "::1", 8443, "[::1]:8443"},
      {"[2001:db8::1]:443", true, "2001:db8::1", 443, "[2001:db8::1]"},
      {"::1", false},
      {"[::1", false},
      {"[::1]x", false},
      {"[::1]:", false},
      {"[::1]:0", false},
      {"[]", false},
      {"[lab.example]", false},
      {"[127.0.0.1]", false},
      {"[fe80::1%eth0]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    ServiceAddress address{"unchanged", 1};
    EXPECT_EQ(parseServiceAddress(c.text, &address), c.valid);
    if (!c.valid) {
      EXPECT_EQ(address.host, "unchanged");
      continue;
    }
    EXPECT_EQ(address.host, c.host);
    EXPECT_EQ(address.port, c.port);
    EXPECT_EQ(address.authority(), c.authority);
  }
}

}  // namespace
}  // namespace tandrel
