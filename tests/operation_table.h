// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Runs tables of operation cases against the scripted peer: one logged-in
// session per case, the operation's exact request, its result and code, and
// the exact lines it writes.
#ifndef TANDREL_TESTS_OPERATION_TABLE_H_
#define TANDREL_TESTS_OPERATION_TABLE_H_

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel::test {

// What one call gave: its code and, for text operations, its text (nullopt
// for a null result).
struct CallResult {
  int code;
  std::optional<std::string> text;
};

inline CallResult textCall(char* text, int code) {
  CallResult r{code, text ? std::optional<std::string>(text) : std::nullopt};
  free(text);
  return r;
}

struct OperationCase {
  std::string name;
  std::function<CallResult(PrivateVexal&)> call;
  std::optional<Reply> reply;   // nullopt: the operation must send nothing
  std::string request;          // expected bytes when a reply is given
  CallResult expected;
  std::string out = "";         // expected standard output
  std::string err = "";         // expected standard error
};

// A reply the reader cannot complete: the peer drops the connection midway.
inline Reply cutOff() {
  Reply r = http(200, "<never-finished/>");
  r.closeAfter = 30;
  return r;
}

// A peer that answers a login, then `reply` when there is one, then a
// logout; and a session logged in to it.
struct ScriptedSession {
  explicit ScriptedSession(const std::optional<Reply>& reply) {
    std::vector<Reply> script = {loginOk()};
    if (reply) script.push_back(*reply);
    script.push_back(logoutOk());
    peer.script(script);
    int code = -1;
    session.emplace(kLogin, kPassword, &code, false);
    EXPECT_EQ(code, 0) << "login to the scripted peer";
  }
  TestPeer peer;
  std::optional<PrivateVexal> session;
};

inline void runOperationCase(const OperationCase& c) {
  SCOPED_TRACE(c.name);
  ScriptedSession scripted(c.reply);
  TestPeer& peer = scripted.peer;
  CallResult got{};
  Output output = captureOutput([&] { got = c.call(*scripted.session); });
  EXPECT_EQ(got.code, c.expected.code);
  EXPECT_EQ(got.text, c.expected.text);
  EXPECT_EQ(output.out, c.out);
  EXPECT_EQ(output.err, c.err);
  std::vector<std::string> sent = peer.requests();
  ASSERT_GE(sent.size(), 1u);
  if (c.reply) {
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[1], c.request);
  } else {
    EXPECT_EQ(sent.size(), 1u) << "nothing may be sent";
  }
}

// The same call on a session that never connected: nothing is sent.
inline CallResult callUnconnected(const std::function<CallResult(PrivateVexal&)>& call,
                                  Output* output) {
  int code = -1;
  CallResult got{};
  *output = captureOutput([&] {
    PrivateVexal session(kLogin, kPassword, &code, false);
    got = call(session);
  });
  EXPECT_EQ(code, ERROR_CONNECT);
  return got;
}

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_OPERATION_TABLE_H_
