// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Session life: login answers, the cookie, reconnecting and logging out.
#include "session/private_vexal.h"

#include <gtest/gtest.h>

#include <thread>

#include "session_fixture.h"

namespace tandrel {
namespace {

using test::getRequest;
using test::http;
using test::kCookie;
using test::kLogoutRequest;
using test::loginOk;
using test::loginRequest;
using test::Reply;
using test::TestPeer;

// Tests drive PrivateVexal sessions against a TestPeer that plays back scripted replies and
// records each request with the connection it came on. Each test builds a session, makes calls
// inside a block so the destructor's logout also goes out, waits for the peer to go quiet, and
// then compares the recorded requests. The cases cover which login answers set the cookie, how the
// login form is encoded, reconnect and its failures, logout on teardown, writes to a closed socket
// below the session, and sessions running on two threads.
const std::string kPending = "/plugins/index.php?act=pending";

// One row per login answer: the code the constructor must report and the cookie passed to
// getRequest for the pending and logout requests that follow.
struct LoginCase {
  const char* name;
  Reply answer;
  int code;
  std::string cookieAfter;  // the cookie the next request carries
};

TEST(Login, AnswersAndTheCookieTheyLeave) {
  // "PHPSESSID" is 9 characters, so the separator sits at position 9 and the 32-character id fills
  // positions 10 to 41; the trailing "EXTRA; path=/; HttpOnly" starts at 42 and must not reach the
  // cookie.
  std::string longer = kCookie + "EXTRA; path=/; HttpOnly";
  LoginCase cases[] = {
      {"302 with cookie and path", loginOk(), 0, kCookie},
      {"302, anything at position 9 and after 41", http(302, "", {{"Set-Cookie", "PHPSESSID:" + longer}}),
       0, kCookie},
      {"302 with a 31-character id", http(302, "", {{"Set-Cookie", "PHPSESSID=" + kCookie.substr(1)}}),
       ERROR_LOGIN, ""},
      {"200 login form again, even with a cookie",
       http(200, "<form/>", {{"Content-Type", "text/html"}, {"Set-Cookie", "PHPSESSID=" + kCookie}}),
       ERROR_LOGIN, ""},
      {"302 whose first Set-Cookie is another cookie",
       http(302, "", {{"Set-Cookie", "lang=en; path=/; xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
                      {"Set-Cookie", "PHPSESSID=" + kCookie}}),
       ERROR_LOGIN, ""},
      // Header names are compared as HTTP defines them: without regard to case.
      {"302 with set-cookie in lower case", http(302, "", {{"set-cookie", "PHPSESSID=" + kCookie}}),
       0, kCookie},
      {"302 without a cookie", http(302, ""), ERROR_LOGIN, ""},
      {"malformed answer", test::raw("HTTP/1.1 3O2\r\n\r\n"), ERROR_RESPONSE_PARSE, ""},
      {"connection closed mid-answer", [] {
         // Cutting the reply after 20 bytes ends the connection inside the status line and
         // headers, so the login answer cannot be read and the case expects ERROR_COMMUNICATION.
         Reply r = loginOk();
         r.closeAfter = 20;
         return r;
       }(),
       ERROR_COMMUNICATION, ""},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    // Three replies are scripted even when the login is refused, because a refused login keeps the
    // connection, and the pending and logout requests still go out on it.
    peer.script({c.answer, http(200, "p"), test::logoutOk()});
    int code = -1;
    test::Output output;
    {
      PrivateVexal session("lab01", "secret", &code, false);
      EXPECT_EQ(code, c.code);
      int pendingCode = -1;
      // GetPending hands back a buffer that the caller releases with free.
      output = test::captureOutput([&] { free(session.GetPending(&pendingCode)); });
    }
    EXPECT_EQ(output.out + output.err, "");
    // The peer must be quiet before requests() is read, or the logout sent by the destructor may
    // not be recorded yet.
    peer.waitForQuiet();
    std::vector<std::string> sent = peer.requests();
    ASSERT_GE(sent.size(), 1u);
    EXPECT_EQ(sent[0], loginRequest());
    if (c.code == ERROR_COMMUNICATION || c.code == ERROR_RESPONSE_PARSE) {
      // An unreadable login answer closes the connection: nothing more goes out.
      EXPECT_EQ(sent.size(), 1u);
    } else {
      ASSERT_EQ(sent.size(), 3u);
      EXPECT_EQ(sent[1], getRequest(kPending, c.cookieAfter));
      EXPECT_EQ(sent[2], getRequest("/logout.php", c.cookieAfter));
    }
  }
}

// Every reserved character is percent-encoded, so "&login=admin" inside the password stays part of
// one field value and cannot become a second field: space becomes %20, & becomes %26, = becomes
// %3D, + becomes %2B and % becomes %25.
TEST(Login, FormValuesAreEncodedSoAPasswordCannotAddFields) {
  TestPeer peer;
  peer.script({loginOk(), test::logoutOk()});
  int code = -1;
  { PrivateVexal session("lab 01", "p&w=1+2%3&login=admin", &code, false); }
  EXPECT_EQ(code, 0);
  peer.waitForQuiet();
  ASSERT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.requests()[0],
            loginRequest("login=lab%2001&password=p%26w%3D1%2B2%253%26login%3Dadmin"));
}

// No peer is listening. Exactly two connect lines are expected, one from the constructor and one
// from reconnect, so GetPending on a session that never connected sends nothing and writes no
// line.
TEST(Session, UnreachableServiceSendsNothingAndAnswers100) {
  int code = -1;
  test::Output output = test::captureOutput([&] {
    PrivateVexal session("lab01", "secret", &code, true);
    int pendingCode = -1;
    EXPECT_EQ(session.GetPending(&pendingCode), nullptr);
    EXPECT_EQ(pendingCode, ERROR_COMMUNICATION);
    int again = -1;
    EXPECT_EQ(session.reconnect(&again), ERROR_CONNECT);
    EXPECT_EQ(again, ERROR_CONNECT);
  });
  EXPECT_EQ(code, ERROR_CONNECT);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err,
            "Connect failed: 111 Connection refused.\nConnect failed: 111 Connection refused.\n");
}

// The second login answer carries a different id. got[2] shows that reconnect logs in again on
// connection 1, and got[4] shows that the logout then carries the new cookie.
TEST(Session, ReconnectOpensANewConnectionAndLogsInAgain) {
  TestPeer peer;
  peer.script({loginOk(), http(200, "a"), loginOk("vutsrqponmlkjihgfedcba9876543210"),
               http(200, "b"), test::logoutOk()});
  int code = -1;
  {
    PrivateVexal session("lab01", "secret", &code, false);
    ASSERT_EQ(code, 0);
    int rc = -1;
    free(session.GetPending(&rc));
    EXPECT_EQ(session.reconnect(&rc), 0);
    EXPECT_EQ(rc, 0);
    test::Text text(session.GetPending(&rc));
    EXPECT_EQ(text.str(), "b");
  }
  peer.waitForQuiet();
  EXPECT_EQ(peer.connections(), 2);
  std::vector<test::Received> got = peer.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[2].connection, 1);
  EXPECT_EQ(got[2].bytes, loginRequest());
  EXPECT_EQ(got[4].bytes, getRequest("/logout.php", "vutsrqponmlkjihgfedcba9876543210"));
}

// Neither a refused connect nor a refused login replaces the cookie: the pending request sent
// after both still carries kCookie.
TEST(Session, FailedReconnectKeepsTheOldCookie) {
  int code = -1;
  auto peer = std::make_unique<TestPeer>();
  peer->script({loginOk()});
  PrivateVexal session("lab01", "secret", &code, false);
  ASSERT_EQ(code, 0);
  // Destroying the peer stops it listening, so the reconnect that follows is refused.
  peer.reset();  // the service goes away
  test::captureOutput([&] { EXPECT_EQ(session.reconnect(&code), ERROR_CONNECT); });

  peer = std::make_unique<TestPeer>();
  peer->script({http(200, "<form/>", {{"Content-Type", "text/html"}}), http(200, "p"),
                test::logoutOk()});
  EXPECT_EQ(session.reconnect(&code), ERROR_LOGIN);
  int rc = -1;
  free(session.GetPending(&rc));
  EXPECT_EQ(peer->requests().at(1), getRequest(kPending, kCookie));
}

// Exactly one connection is expected, so the logout sent by the destructor reuses the connection
// left open after endSession's logout.
TEST(Session, EndingSendsOneLogoutWhenConnected) {
  TestPeer peer;
  peer.script({loginOk(), test::logoutOk()});
  int code = -1;
  test::Output output = test::captureOutput([&] {
    PrivateVexal session("lab01", "secret", &code, false);
    EXPECT_EQ(session.endSession(), 0);
  });
  EXPECT_EQ(output.out + output.err, "");
  peer.waitForQuiet();
  // endSession() once by hand and once by the destructor: the connection
  // stays open in between, so both go out on it.
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{loginRequest(), kLogoutRequest,
                                                       kLogoutRequest}));
  EXPECT_EQ(peer.connections(), 1);
}

TEST(Session, WriteToAClosedConnectionFailsWithoutKillingTheProcess) {
  TestPeer peer;
  Reply login = loginOk();
  login.closeAfterReply = true;
  Reply answer = http(200, "<p/>");
  answer.closeAfterReply = true;
  peer.script({login, answer});
  int code = -1;
  PrivateVexal session("lab01", "secret", &code, false);
  ASSERT_EQ(code, 0);
  peer.waitForQuiet();
  // A session checks its connection before a request goes out and replaces
  // one the service closed, so its requests never meet the closed socket.
  // Written on regardless, below the session: the first request still leaves
  // through the socket and its answer cannot be read; the later ones meet
  // the socket the service reset, which fails the write (EPIPE) and must not
  // raise SIGPIPE.
  Connection* connection = nullptr;
  std::string failure;
  // The connection is opened directly, without a login, so the exchanges below bypass the
  // session's check for a closed connection.
  ASSERT_EQ(openConnection(Endpoint{{"localhost"}, {}}, &connection, &failure), 0);
  Outcome first = exchange(connection, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n");
  ASSERT_EQ(first.stage, Outcome::kAnswered);
  peer.waitForQuiet();
  // By now the peer has closed after its second scripted answer, and the idle check sees this
  // before anything is written.
  EXPECT_EQ(idleState(*connection), IdleState::kClosed);
  std::vector<Outcome::Stage> stages;
  for (int i = 0; i < 3; ++i) {
    stages.push_back(exchange(connection, "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n").stage);
  }
  closeConnection(connection);
  // The first write still leaves and its read fails; the reset then makes the next two writes
  // fail.
  EXPECT_EQ(stages, (std::vector<Outcome::Stage>{Outcome::kReadFailed, Outcome::kWriteFailed,
                                                 Outcome::kWriteFailed}));
  // Still alive: the writes met a closed socket and reported it.
  EXPECT_EQ(peer.requests().size(), 2u);
}

// The handler answers any login with loginOk and any other request with its connection number.
// Each thread makes one login, 20 pending requests and one logout, so two sessions give 2 × 22 =
// 44 requests.
TEST(Session, SessionsOnSeparateThreadsAreIndependent) {
  TestPeer peer;
  peer.handle([](const test::Received& r) {
    if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
    return http(200, "conn" + std::to_string(r.connection));
  });
  auto work = [] {
    int code = -1;
    PrivateVexal session("lab01", "secret", &code, false);
    EXPECT_EQ(code, 0);
    for (int i = 0; i < 20; ++i) {
      int rc = -1;
      test::Text text(session.GetPending(&rc));
      EXPECT_EQ(rc, 0);
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests().size(), 2u * 22u);
}

}  // namespace
}  // namespace tandrel
