// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// An exchange that breaks midway leaves the rest of its answer (or of its
// request) on the wire, so the session closes that connection: every later
// call gives 100 and sends nothing until reconnect. An answer that arrived
// whole, whatever its status, leaves the connection in step and in use.
#include <gtest/gtest.h>

#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel {
namespace {

using test::getRequest;
using test::http;
using test::kLogin;
using test::kLogoutRequest;
using test::kPassword;
using test::loginOk;
using test::loginRequest;
using test::cutAfter;
using test::Reply;
using test::silent;
using test::TestPeer;
using test::Text;

const std::string kPending = "/plugins/index.php?act=pending";
// Short enough for a quick test, long enough for any healthy loopback answer.
const Endpoint kEndpoint{{"localhost"}, {5000, 300}, {}};

// 50 MB and a bit, framed as one answer: more than the reader takes.
Reply tooLarge() {
  std::string body(kMaxResponseBytes, 'x');
  return test::raw("HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                   std::to_string(body.size()) + "\r\n\r\n" + body);
}

struct BreakCase {
  const char* name;
  Reply reply;
  int code;
  std::string failure;
};

std::vector<BreakCase> breakCases() {
  const std::string read = "the answer of localhost:443 could not be read: ";
  return {
      {"cut after its status line", cutAfter(http(200, "<r/>"), 17), ERROR_COMMUNICATION,
       read + "the service closed the connection while sending its answer"},
      {"closed with a TLS close mid-body",
       [] {
         Reply r = cutAfter(http(200, "<results/>"), 70);
         r.cut = Reply::Cut::kCloseNotify;
         return r;
       }(),
       ERROR_COMMUNICATION, read + "the service closed the connection while sending its answer"},
      {"not HTTP", test::raw("SSH-2.0-OpenSSH_9.2p1\r\n"), ERROR_RESPONSE_PARSE,
       read + "the answer is not a well-formed HTTP response"},
      {"larger than the limit", tooLarge(), ERROR_RESPONSE_TOO_LARGE,
       read + "the answer is larger than 52428800 bytes"},
      {"silent beyond the stall limit", silent(), ERROR_COMMUNICATION,
       read + "the service sent nothing for 300 ms (the stall limit) while sending its answer"},
  };
}

TEST(BrokenExchange, TheNextCallSendsNothingUntilReconnect) {
  for (const BreakCase& c : breakCases()) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({loginOk(), c.reply, loginOk(), http(200, "<after/>"), test::logoutOk()});
    int code = -1;
    {
      PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0);
      int rc = -1;
      Text broken(session.GetPending(&rc));
      EXPECT_EQ(rc, c.code);
      EXPECT_EQ(broken.str(), "");
      EXPECT_EQ(session.lastFailure(), c.failure);

      // Nothing goes out on the spoiled connection, or on any other.
      Text refused(session.GetResults("2612160001", &rc));
      EXPECT_EQ(rc, ERROR_COMMUNICATION);
      EXPECT_TRUE(refused.null());
      EXPECT_EQ(session.lastFailure(),
                "no connection to localhost:443: an earlier failure closed it or it was never "
                "made; nothing was sent, reconnect first");
      EXPECT_EQ(peer.requests().size(), 2u);

      EXPECT_EQ(session.reconnect(&rc), 0);
      Text after(session.GetPending(&rc));
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(after.str(), "<after/>");
    }
    peer.waitForQuiet();
    EXPECT_EQ(peer.connections(), 2);
    EXPECT_EQ(peer.requests(), (std::vector<std::string>{loginRequest(), getRequest(kPending),
                                                         loginRequest(), getRequest(kPending),
                                                         kLogoutRequest}));
  }
}

// The session still lives on the service: ending it logs out on a new
// connection. endSession() once by hand and once by the destructor, both on
// that connection.
TEST(BrokenExchange, EndingTheSessionAfterwardsLogsOutOnANewConnection) {
  TestPeer peer;
  peer.script({loginOk(), cutAfter(http(200, "<r/>"), 30), test::logoutOk(), test::logoutOk()});
  int code = -1;
  {
    PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
    ASSERT_EQ(code, 0);
    int rc = -1;
    Text broken(session.GetPending(&rc));
    EXPECT_EQ(rc, ERROR_COMMUNICATION);
    EXPECT_EQ(session.endSession(), 0);
  }
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{loginRequest(), getRequest(kPending),
                                                       kLogoutRequest, kLogoutRequest}));
  EXPECT_EQ(peer.connections(), 2);
}

TEST(BrokenExchange, ALoginAnswerCutShortLeavesNoConnection) {
  TestPeer peer;
  peer.script({cutAfter(loginOk(), 20), loginOk(), http(200, "<p/>"), test::logoutOk()});
  int code = -1;
  PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_EQ(session.lastFailure(),
            "the answer of localhost:443 could not be read: the service closed the connection "
            "while sending its answer");
  int rc = -1;
  Text nothing(session.GetPending(&rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(peer.requests().size(), 1u);
  EXPECT_EQ(session.reconnect(&rc), 0);
  Text pending(session.GetPending(&rc));
  EXPECT_EQ(pending.str(), "<p/>");
}

// A whole answer is in step, whatever it says: the connection carries on.
TEST(BrokenExchange, ARefusalKeepsTheConnectionAndIsDescribed) {
  struct Case {
    const char* name;
    Reply reply;
    std::string failure;
  } cases[] = {
      {"refusal with a text", http(404, "no order 2612169999\r\n"),
       "localhost:443 answered 404 Not Found: no order 2612169999"},
      {"refusal without a body", http(500, ""), "localhost:443 answered 500 Internal Server Error"},
      {"a long answer is cut", http(409, std::string(300, 'a')),
       "localhost:443 answered 409 Status: " + std::string(200, 'a') + "..."},
      {"line breaks become blanks", http(400, "bad\r\n\r\n  request\tbody"),
       "localhost:443 answered 400 Status: bad request body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({loginOk(), c.reply, http(200, "<p/>"), test::logoutOk()});
    int code = -1;
    {
      PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0);
      int rc = -1;
      Text refused(session.GetResults("2612169999", &rc));
      EXPECT_EQ(rc, ERROR_COMMUNICATION);
      EXPECT_TRUE(refused.null());
      EXPECT_EQ(session.lastFailure(), c.failure);
      Text pending(session.GetPending(&rc));
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(pending.str(), "<p/>");
    }
    peer.waitForQuiet();
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.requests().size(), 4u);
  }
}

// A service that stops taking the request: the write stalls, and whatever
// part of the request went out must never be followed by another.
TEST(BrokenExchange, ARequestTheServiceStopsTakingEndsTheConnection) {
  TestPeer peer;
  peer.script({loginOk(), loginOk(), http(200, "<after/>"), test::logoutOk()});
  int code = -1;
  PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
  ASSERT_EQ(code, 0);
  peer.setReadLimit(64 << 10);
  // More than the loopback's socket buffers on both sides can hold.
  const std::string order(24 << 20, 'o');
  int rc = -1;
  Text refused(session.CreateOrderConsumables(order.c_str(), &rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_TRUE(refused.null());
  // Part of it went out: the consumables may or may not have been recorded.
  EXPECT_EQ(session.lastFailure(),
            "the request to localhost:443 could not be sent: the service took nothing for 300 ms "
            "(the stall limit) while taking the request; the request may or may not have reached "
            "the service, and it was not sent again");
  Text nothing(session.GetPending(&rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);

  peer.setReadLimit(SIZE_MAX);
  EXPECT_EQ(session.reconnect(&rc), 0);
  Text after(session.GetPending(&rc));
  EXPECT_EQ(after.str(), "<after/>");
  // Only whole requests are recorded: the cut one is not among them.
  EXPECT_EQ(peer.requests(),
            (std::vector<std::string>{loginRequest(), loginRequest(), getRequest(kPending)}));
}

}  // namespace
}  // namespace tandrel
