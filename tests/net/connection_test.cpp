// Connecting: name lookup, TCP, the TLS handshake and what each failure says.
#include "net/connection.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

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
};

Attempt connectTo(const std::string& host) {
  Attempt attempt{};
  Connection* connection = nullptr;
  attempt.output = test::captureOutput([&] { attempt.code = openConnection(host, &connection); });
  attempt.gotConnection = connection != nullptr;
  closeConnection(connection);
  return attempt;
}

TEST(OpenConnection, VerifiesTheServerAndSendsItsName) {
  TestPeer peer;
  Attempt attempt = connectTo("localhost");
  EXPECT_EQ(attempt.code, 0);
  EXPECT_TRUE(attempt.gotConnection);
  EXPECT_EQ(attempt.output.out + attempt.output.err, "");
  peer.waitForQuiet();
  EXPECT_EQ(peer.serverNames(), std::vector<std::string>{"localhost"});
}

TEST(OpenConnection, RefusesServersItCannotTrust) {
  struct Case {
    const char* name;
    Identity identity;
    int maxTls;
  } cases[] = {
      {"certificate from an untrusted CA", Identity::UntrustedLocalhost, 0},
      {"certificate for another host name", Identity::OtherName, 0},
      {"server that speaks only TLS 1.1", Identity::Localhost, TLS1_1_VERSION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer(c.identity);
    if (c.maxTls != 0) peer.setMaxTls(c.maxTls);
    Attempt attempt = connectTo("localhost");
    EXPECT_EQ(attempt.code, ERROR_TLS_HANDSHAKE);
    EXPECT_FALSE(attempt.gotConnection);
    EXPECT_EQ(attempt.output.out + attempt.output.err, "");
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_TRUE(peer.waitForQuiet());  // the failed set-up closed its socket
  }
}

TEST(OpenConnection, NothingListeningIsAConnectFailure) {
  Attempt attempt = connectTo("localhost");
  EXPECT_EQ(attempt.code, ERROR_CONNECT);
  EXPECT_FALSE(attempt.gotConnection);
  EXPECT_EQ(attempt.output.out, "");
  EXPECT_EQ(attempt.output.err, "Connect failed: 111 Connection refused.\n");
}

TEST(OpenConnection, UnknownHostIsAConnectFailureWithTheDesignedLine) {
  Attempt attempt = connectTo("no-such-host.invalid");
  EXPECT_EQ(attempt.code, ERROR_CONNECT);
  EXPECT_EQ(attempt.output.out, "");
  // The full stop really does come after the line end.
  EXPECT_EQ(attempt.output.err, "Cannot resolve host: no-such-host.invalid\n.");
}

TEST(CloseConnection, NullDoesNothing) { closeConnection(nullptr); }

}  // namespace
}  // namespace tandrel
