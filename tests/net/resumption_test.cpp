// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Reopened connections resume the session's last TLS session, under TLS 1.3
// (a ticket) and 1.2, with the server's certificate still the one checked
// and the host still matched; never on another host, never after a refused
// certificate or a new reading of the roots; a service that declines is
// served by a full handshake.
#include "net/resumption.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>
#include <vector>

#include "net/connection.h"
#include "net/trust.h"
#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel {
namespace {

using test::TestPeer;

Endpoint endpointFor(const std::string& host, std::shared_ptr<TlsResumption> resumption) {
  ServiceAddress address;
  EXPECT_TRUE(parseServiceAddress(host, &address)) << host;
  return Endpoint{address, {}, {}, std::move(resumption)};
}

// What one connection was and did.
struct Visit {
  int code = -1;
  std::string failure;
  bool resumed = false;
  bool verified = false;  // the certificate the connection rests on chains and names the host
  std::string answer;     // the first bytes of the answer to one request
};

// Opens a connection, sends one request and reads the start of its answer
// (which is also when TLS 1.3 tickets are taken in), then closes.
Visit visit(const Endpoint& endpoint) {
  Visit seen;
  Connection* connection = nullptr;
  test::Output output = test::captureOutput(
      [&] { seen.code = openConnection(endpoint, &connection, &seen.failure); });
  if (connection == nullptr) return seen;
  SSL* ssl = connection->ssl;
  seen.resumed = SSL_session_reused(ssl) == 1;
  X509* server = SSL_get0_peer_certificate(ssl);
  seen.verified = SSL_get_verify_result(ssl) == X509_V_OK && server != nullptr &&
                  X509_check_host(server, endpoint.address.host.c_str(), 0, 0, nullptr) == 1;
  std::string failure;
  std::string request = "GET / HTTP/1.1\r\nHost: " + endpoint.address.host + "\r\n\r\n";
  char buffer[256];
  if (tlsWriteAll(*connection, request, &failure) && awaitAnswer(*connection, &failure)) {
    int got = tlsRead(*connection, buffer, sizeof buffer, &failure);
    if (got > 0) seen.answer.assign(buffer, static_cast<size_t>(got));
  }
  closeConnection(connection);
  return seen;
}

TEST(Resumption, AReopenedConnectionResumesAndStaysVerified) {
  struct Case {
    const char* name;
    int maxTls;   // 0: the peer's default, TLS 1.3
    bool refuse;  // the service declines every offer
    bool resumes;
  } cases[] = {
      {"TLS 1.3 ticket", 0, false, true},
      {"TLS 1.2 ticket", TLS1_2_VERSION, false, true},
      {"service declines", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    if (c.maxTls != 0) peer.setMaxTls(c.maxTls);
    peer.refuseResumption(c.refuse);
    peer.script({test::http(200, "one"), test::http(200, "two"), test::http(200, "three")});
    Endpoint endpoint = endpointFor("localhost", std::make_shared<TlsResumption>());
    std::vector<Visit> visits = {visit(endpoint), visit(endpoint), visit(endpoint)};
    for (size_t i = 0; i < visits.size(); ++i) {
      SCOPED_TRACE("connection " + std::to_string(i));
      EXPECT_EQ(visits[i].code, 0) << visits[i].failure;
      EXPECT_TRUE(visits[i].verified);
      EXPECT_EQ(visits[i].resumed, i > 0 && c.resumes);
      EXPECT_NE(visits[i].answer.find("200"), std::string::npos) << visits[i].answer;
    }
    peer.waitForQuiet();
    EXPECT_EQ(peer.resumed(), (std::vector<bool>{false, c.resumes, c.resumes}));
  }
}

// 127.0.0.1 is the same server but not a name its certificate bears: a
// session got for "localhost" must not carry a connection to it past the
// certificate check.
TEST(Resumption, NeverOfferedToAnotherHost) {
  TestPeer peer;
  auto resumption = std::make_shared<TlsResumption>();
  EXPECT_EQ(visit(endpointFor("localhost", resumption)).code, 0);
  ASSERT_TRUE(resumption->holdsSession());
  Visit other = visit(endpointFor("127.0.0.1", resumption));
  EXPECT_EQ(other.code, ERROR_TLS_HANDSHAKE);
  EXPECT_NE(other.failure.find("is not accepted"), std::string::npos) << other.failure;
  // The refusal dropped what was kept: the next connection is a full handshake.
  EXPECT_FALSE(resumption->holdsSession());
  Visit again = visit(endpointFor("localhost", resumption));
  EXPECT_EQ(again.code, 0);
  EXPECT_FALSE(again.resumed);
  peer.waitForQuiet();
  EXPECT_EQ(peer.resumed(), (std::vector<bool>{false, false}));
}

TEST(Resumption, NeverOfferedAfterTheRootsWereReadAgain) {
  TestPeer peer;
  auto resumption = std::make_shared<TlsResumption>();
  Endpoint endpoint = endpointFor("localhost", resumption);
  EXPECT_EQ(visit(endpoint).code, 0);
  EXPECT_TRUE(visit(endpoint).resumed);
  TrustedContext now = sharedClientContext();
  SSL_CTX_free(now.ctx);
  forgetTrust(now.generation);
  Visit afterwards = visit(endpoint);
  EXPECT_EQ(afterwards.code, 0);
  EXPECT_FALSE(afterwards.resumed);
  EXPECT_TRUE(afterwards.verified);
}

// An endpoint made with nothing to resume (as tables of tests make them)
// keeps nothing and always makes full handshakes.
TEST(Resumption, NoResumptionNoOffer) {
  TestPeer peer;
  Endpoint endpoint = endpointFor("localhost", nullptr);
  EXPECT_FALSE(visit(endpoint).resumed);
  EXPECT_FALSE(visit(endpoint).resumed);
  peer.waitForQuiet();
  EXPECT_EQ(peer.resumed(), (std::vector<bool>{false, false}));
}

}  // namespace
}  // namespace tandrel
