// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// GetLastStatus(): what the service answered the session's last call, so
// that a refusal by the service (a status with ERROR_COMMUNICATION) and a
// broken network (ERROR_COMMUNICATION and no status) are told apart without
// reading the text meant for people.
#include <gtest/gtest.h>

#include <string>

#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel::test {
namespace {

struct StatusCase {
  const char* name;
  Reply reply;  // the answer to DeleteOrder(), which is never sent twice
  int code;
  int status;
};

TEST(LastStatus, TellsTheServicesRefusalFromABrokenConnection) {
  const StatusCase cases[] = {
      {"answered", http(200, "<results/>"), 0, 200},
      {"unknown order", http(404, "no such order"), ERROR_COMMUNICATION, 404},
      {"malformed request", http(400, "bad XML"), ERROR_COMMUNICATION, 400},
      {"service out of order", http(503, "maintenance"), ERROR_COMMUNICATION, 503},
      {"an interim answer first",
       raw("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n"
           "Content-Length: 0\r\n\r\n"),
       ERROR_COMMUNICATION, 404},
      {"cut in the middle", cutAfter(http(404, "no such order"), 20), ERROR_COMMUNICATION, 0},
      {"closed without a word", unanswered(Reply::Cut::kDrop), ERROR_COMMUNICATION, 0},
      {"unreadable", raw("HTTP/1.1 2OO OK\r\n\r\n"), ERROR_RESPONSE_PARSE, 0},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({loginOk(), http(404, "first"), c.reply, logoutOk()});
    int code = -1;
    VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
    ASSERT_EQ(code, 0);
    EXPECT_EQ(GetLastStatus(session), 302);  // the login's answer
    Text first(DeleteOrder(session, "1", &code));
    EXPECT_EQ(GetLastStatus(session), 404);
    Text text(DeleteOrder(session, "2612160001", &code));
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(GetLastStatus(session), c.status);
    logout(session);
  }
}

TEST(LastStatus, ACallThatSendsNothingHasNoStatus) {
  int code = -1;
  VexalInterface* session = nullptr;
  {
    TestPeer peer;
    peer.script({loginOk(), http(404, "no such order"), http(409, "busy"), logoutOk()});
    session = login(kLogin.c_str(), kPassword.c_str(), &code);
    ASSERT_EQ(code, 0);
    Text refused(GetResults(session, "1", &code));
    ASSERT_EQ(GetLastStatus(session), 404);
    // Refused before anything is sent: the 404 was another call's.
    Text nothing(GetResults(session, nullptr, &code));
    EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(GetLastStatus(session), 0);
    Text refusedAgain(GetResults(session, "1", &code));
    EXPECT_EQ(GetLastStatus(session), 409);
    Text unknown(GetDictionary(session, "nope", &code));
    EXPECT_EQ(code, ERROR_UNKNOWN_CATALOG);
    EXPECT_EQ(GetLastStatus(session), 0);
    logout(session);
  }

  // No service at all: the login got no answer.
  session = nullptr;
  captureOutput([&] { session = login(kLogin.c_str(), kPassword.c_str(), &code); });
  EXPECT_NE(code, 0);
  EXPECT_EQ(GetLastStatus(session), 0);
  logout(session);

  CallerSession own;
  EXPECT_EQ(GetLastStatus(&own), 0);
  EXPECT_EQ(GetLastStatus(nullptr), 0);
}

}  // namespace
}  // namespace tandrel::test
