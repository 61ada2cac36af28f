// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Nothing waits forever: a service that takes the TCP connection and then
// stays silent, at whichever step, costs a session about its time limit and
// the code of that step; afterwards reconnect works as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "pool/pool_fixture.h"
#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel {
namespace {

using std::chrono::milliseconds;
using test::http;
using test::kLogin;
using test::kPassword;
using test::loginOk;
using test::loginRequest;
using test::Reply;
using test::silent;
using test::TestPeer;
using test::Text;
using Clock = std::chrono::steady_clock;

constexpr int kLimitMs = 300;
// Generous: a shared machine may be slow, but a hang is far longer.
constexpr milliseconds kSlowest(10000);

struct StallCase {
  const char* name;
  std::function<void(TestPeer&)> stall;
  TimeLimits limits;
  int code;
  std::string err;
  std::string failure;
};

std::vector<StallCase> stallCases() {
  return {
      {"TCP connect never completes", [](TestPeer& p) { p.stallAccepts(true); },
       {kLimitMs, 0}, ERROR_CONNECT, "Connect failed: 110 Connection timed out.\n",
       "cannot connect to localhost:443 (127.0.0.1): Connection timed out (110)"},
      {"handshake never starts", [](TestPeer& p) { p.setHandshakeDelay(test::kForever); },
       {kLimitMs, 0}, ERROR_TLS_HANDSHAKE, "",
       "TLS handshake with localhost:443 did not finish within the connect limit"},
      {"login never answered", [](TestPeer& p) { p.script({silent()}); }, {0, kLimitMs},
       ERROR_COMMUNICATION, "",
       "the answer of localhost:443 could not be read: the service sent nothing for 300 ms (the "
       "stall limit) while sending its answer"},
  };
}

TEST(TimeLimits, EachStepGivesUpAfterItsLimitAndReconnectRecovers) {
  for (const StallCase& c : stallCases()) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    c.stall(peer);
    int code = -1;
    auto started = Clock::now();
    auto session = std::make_unique<PrivateVexal>(Endpoint{{"localhost"}, c.limits}, kLogin,
                                                  kPassword, &code, false);
    test::Output output;
    auto took = Clock::now() - started;
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(session->lastFailure(), c.failure);
    EXPECT_GE(took, milliseconds(kLimitMs - 20));
    EXPECT_LT(took, kSlowest);

    // The service recovers; so does the session, on the caller's word.
    peer.stallAccepts(false);
    peer.setHandshakeDelay(milliseconds(0));
    peer.script({loginOk(), http(200, "<p/>"), test::logoutOk()});
    int rc = -1;
    output = test::captureOutput([&] { EXPECT_EQ(session->reconnect(&rc), 0); });
    EXPECT_EQ(output.out + output.err, "");
    Text pending(session->GetPending(&rc));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(pending.str(), "<p/>");
    session.reset();
    peer.waitForQuiet();
    std::vector<std::string> sent = peer.requests();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[sent.size() - 3], loginRequest());
  }
}

// The stall limit ends a request after it began to go out: for one that
// changes something the failure adds that it may have reached the service
// (the caller must look before it sends it again); one that only reads keeps
// its text.
TEST(TimeLimits, AStalledChangingRequestMayHaveReachedTheService) {
  static const std::string kLarge(32 << 20, '7');
  const std::string unanswered =
      "the answer of localhost:443 could not be read: the service sent nothing for 300 ms (the "
      "stall limit) while sending its answer";
  Reply slow = test::split(http(200, "<results/>").records[0], {30});
  slow.pause = milliseconds(5000);
  struct Case {
    const char* name;
    Reply reply;
    bool large;  // the service stops reading after a few bytes of it
    std::string failure;
  } cases[] = {
      {"the request not taken", http(200, "<r/>"), true,
       "the request to localhost:443 could not be sent: the service took nothing for 300 ms (the "
       "stall limit) while taking the request"},
      {"no answer", silent(), false, unanswered},
      {"the answer stalls midway", slow, false, unanswered},
  };
  struct Kind {
    const char* name;
    std::function<int(PrivateVexal&, const char*)> call;
    bool changes;
  } kinds[] = {
      {"CreateOrder",
       [](PrivateVexal& s, const char* text) {
         int rc = -1;
         Text answer(s.CreateOrder(text, &rc));
         return rc;
       },
       true},
      {"GetResults",
       [](PrivateVexal& s, const char* text) {
         int rc = -1;
         Text answer(s.GetResults(text, &rc));
         return rc;
       },
       false},
  };
  for (const Case& c : cases) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
      TestPeer peer;
      peer.script({loginOk(), c.reply});
      int code = -1;
      PrivateVexal session(Endpoint{{"localhost"}, {0, kLimitMs}}, kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0);
      if (c.large) peer.setReadLimit(4096);
      int rc = -1;
      test::captureOutput(
          [&] { rc = kind.call(session, c.large ? kLarge.c_str() : "2612160001"); });
      EXPECT_EQ(rc, ERROR_COMMUNICATION);
      EXPECT_EQ(session.lastFailure(),
                kind.changes ? c.failure +
                                   "; the request may or may not have reached the service, and it "
                                   "was not sent again"
                             : c.failure);
    }
  }
}

TEST(TimeLimits, TheConnectLineIsWrittenOnTimeOut) {
  TestPeer peer;
  peer.stallAccepts(true);
  int code = -1;
  test::Output output = test::captureOutput([&] {
    PrivateVexal session(Endpoint{{"localhost"}, {kLimitMs, 0}}, kLogin, kPassword, &code, false);
  });
  EXPECT_EQ(code, ERROR_CONNECT);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "Connect failed: 110 Connection timed out.\n");
  EXPECT_EQ(peer.connections(), 0);
}

TEST(TimeLimits, AnAnswerThatStallsMidwayEndsTheExchange) {
  TestPeer peer;
  Reply slow = test::split(http(200, "<results/>").records[0], {30});
  slow.pause = milliseconds(5000);
  peer.script({loginOk(), slow});
  int code = -1;
  PrivateVexal session(Endpoint{{"localhost"}, {0, kLimitMs}}, kLogin, kPassword, &code, false);
  ASSERT_EQ(code, 0);
  int rc = -1;
  auto started = Clock::now();
  Text text(session.GetResults("2612160001", &rc));
  EXPECT_LT(Clock::now() - started, milliseconds(4000));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(text.str(), "");
}

class PoolTimeLimits : public test::PoolTest {};

// The refill thread's own sessions keep the limits of the session they
// serve, so ending a pool session never waits on a silent service for long.
TEST_F(PoolTimeLimits, LogoutDuringAStalledRefillIsBounded) {
  TestPeer peer;
  peer.handle([](const test::Received& r) { return test::isLogin(r) ? loginOk() : silent(); });
  int code = -1;
  auto session = std::make_unique<PrivateVexal>(Endpoint{{"localhost"}, {5000, kLimitMs}},
                                                kLogin, kPassword, &code, true);
  ASSERT_EQ(code, 0);
  // The main login, the refill session's login and its free-orders request.
  ASSERT_TRUE(peer.waitForRequests(3, kSlowest));
  test::Output output;
  auto started = Clock::now();
  output = test::captureOutput([&] { session.reset(); });
  EXPECT_LT(Clock::now() - started, kSlowest);
  EXPECT_TRUE(stored().empty());
  EXPECT_NE(output.err.find("Thread terminated!\n"), std::string::npos) << output.err;
}

}  // namespace
}  // namespace tandrel
