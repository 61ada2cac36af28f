// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A connection that the service closes in step (while it sits idle, after an
// answer that says so, or in the instant a request goes out) is replaced by
// the next call with a new one, with the same cookie and no new login. A
// request that only reads goes once more when a reused connection ends
// without a byte of answer; one that changes something is never sent twice.
// Interim answers are skipped; bytes after an answer put the connection out
// of step.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include "operation_table.h"
#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel::test {
namespace {

const std::string kPending = "/plugins/index.php?act=pending";
const std::string kResultsTarget = "/plugins/index.php?act=request-result";
// Short enough for a quick test, long enough for any healthy loopback answer.
const Endpoint kEndpoint{{"localhost"}, {5000, 2000}, {}};

std::string resultsBody(const std::string& number) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><orderno>" + number +
         "</orderno></request>";
}

// Each request as it arrived: the connection it came on (in accept order)
// and its bytes.
using Sent = std::vector<std::pair<int, std::string>>;
Sent sentOn(const TestPeer& peer) {
  Sent sent;
  for (const Received& r : peer.received()) sent.emplace_back(r.connection, r.bytes);
  return sent;
}

// The bytes of http(status, body): one whole answer.
std::string bytesOfHttp(int status, const std::string& body) {
  return http(status, body).records.at(0);
}

Reply closedAfter(Reply reply) {
  reply.closeAfterReply = true;
  return reply;
}

// The whole answer, then the connection ended `how` (no reset: a reset may
// destroy bytes the client has not read yet).
Reply endedAfter(Reply reply, Reply::Cut how) {
  reply.closeAfter = static_cast<long>(reply.records.at(0).size());
  reply.cut = how;
  return reply;
}

TEST(Reopen, AConnectionTheServiceEndedBetweenAnswersIsReplaced) {
  const Reply pending = http(200, "<p/>");
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"closed with a TLS close after the answer", closedAfter(pending)},
      {"closed without a TLS close after the answer", endedAfter(pending, Reply::Cut::kDrop)},
      {"an answer with Connection: close",
       http(200, "<p/>", {{"Content-Type", "text/xml"}, {"Connection", "close"}})},
      {"an HTTP/1.0 answer", raw("HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n"
                                 "Content-Length: 4\r\n\r\n<p/>")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({loginOk(), c.reply, http(200, "<r/>"), logoutOk()});
    int code = -1;
    {
      PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0);
      int rc = -1;
      Text first(session.GetPending(&rc));
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(first.str(), "<p/>");
      // The first connection is gone, whoever closed it.
      EXPECT_TRUE(peer.waitForQuiet());
      // A request that changes something: it may only go out on a
      // connection known to be open.
      Output output = captureOutput([&] {
        Text second(session.EditOrder("<o/>", &rc));
        EXPECT_EQ(second.str(), "<r/>");
      });
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(session.lastFailure(), "");
      EXPECT_EQ(output.out, "");
      EXPECT_EQ(output.err, "");
    }
    EXPECT_TRUE(peer.waitForQuiet());
    EXPECT_EQ(peer.connections(), 2);
    // No second login: the new connection carries the same cookie, and the
    // logout goes out on it too.
    EXPECT_EQ(sentOn(peer), (Sent{{0, loginRequest()},
                                  {0, getRequest(kPending)},
                                  {1, postRequest("/plugins/index.php?act=request-edit", "<o/>")},
                                  {1, kLogoutRequest}}));
  }
}

// A service that announces how long it keeps an idle connection
// (Keep-Alive: timeout=N) may close it as the next request arrives once that
// time is nearly up: the request goes on a new connection instead, and the
// old one receives nothing more. Before then, or without a timeout it can
// read, the connection is used as usual.
TEST(Reopen, AConnectionNearTheEndOfItsAnnouncedKeepAliveIsReplaced) {
  using std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::optional<std::string> keepAlive;  // none: no Keep-Alive header
    milliseconds pause;
    bool newConnection;
  } cases[] = {
      {"3 s announced, 0.3 s idle", "timeout=3, max=100", milliseconds(300), false},
      {"3 s announced, 2.5 s idle", "timeout=3, max=100", milliseconds(2500), true},
      {"1 s announced, at once", "timeout=1", milliseconds(0), false},
      {"1 s announced, 0.6 s idle", "timeout=1", milliseconds(600), true},
      {"0 s announced: never idle long enough", "timeout=0", milliseconds(0), true},
      {"nothing announced, 2.5 s idle", std::nullopt, milliseconds(2500), false},
      {"max alone, 2.5 s idle", "max=100", milliseconds(2500), false},
      {"an unreadable timeout, 2.5 s idle", "timeout=soon", milliseconds(2500), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<std::string, std::string>> headers{{"Content-Type", "text/xml"}};
    if (c.keepAlive) headers.emplace_back("Keep-Alive", *c.keepAlive);
    TestPeer peer;
    peer.script({loginOk(), http(200, "<p/>", headers), http(200, "<r/>"), logoutOk()});
    int code = -1;
    {
      PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0);
      int rc = -1;
      Text first(session.GetPending(&rc));
      EXPECT_EQ(rc, 0);
      std::this_thread::sleep_for(c.pause);
      Output output = captureOutput([&] {
        Text second(session.EditOrder("<o/>", &rc));
        EXPECT_EQ(second.str(), "<r/>");
      });
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(session.lastFailure(), "");
      EXPECT_EQ(output.out + output.err, "");
    }
    EXPECT_TRUE(peer.waitForQuiet());
    const int after = c.newConnection ? 1 : 0;
    EXPECT_EQ(peer.connections(), after + 1);
    // The same cookie on the new connection, and no second login.
    EXPECT_EQ(sentOn(peer),
              (Sent{{0, loginRequest()},
                    {0, getRequest(kPending)},
                    {after, postRequest("/plugins/index.php?act=request-edit", "<o/>")},
                    {after, kLogoutRequest}}));
  }
}

// An operation, the request it sends and whether it only reads.
struct Op {
  const char* name;
  std::function<CallResult(PrivateVexal&)> call;
  std::string request;
  bool readsOnly;
  CallResult unanswered;  // what a request that changes something gives
  std::string out = "";   // lines it writes, whatever the answer
  std::string err = "";
};

std::function<CallResult(PrivateVexal&)> textOp(char* (*call)(PrivateVexal&, int*)) {
  return [call](PrivateVexal& s) {
    int code = -1;
    char* text = call(s, &code);
    return textCall(text, code);
  };
}

std::vector<Op> ops() {
  const CallResult empty{ERROR_COMMUNICATION, ""};
  const std::string deleteBody =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><order orderno=\"2612160001\" "
      "action=\"delete\"/></request>";
  return {
      {"GetPending", textOp([](PrivateVexal& s, int* c) { return s.GetPending(c); }),
       getRequest(kPending), true, empty},
      {"GetResults", textOp([](PrivateVexal& s, int* c) { return s.GetResults("2612160001", c); }),
       postRequest(kResultsTarget, resultsBody("2612160001")), true, empty},
      {"GetDictionary", textOp([](PrivateVexal& s, int* c) { return s.GetDictionary("tests", c); }),
       getRequest("/plugins/index.php?act=get-catalog&catalog=tests"), true, empty},
      {"CreateOrder", textOp([](PrivateVexal& s, int* c) { return s.CreateOrder("<o/>", c); }),
       postRequest("/plugins/index.php?act=request-add", "<o/>"), false, empty, "",
       kCreateOrderLine},
      {"DeleteOrder",
       textOp([](PrivateVexal& s, int* c) { return s.DeleteOrder("2612160001", c); }),
       postRequest("/plugins/index.php?act=request-delete", deleteBody), false, empty},
      {"GetFreeOrders", textOp([](PrivateVexal& s, int* c) { return s.GetFreeOrders(3, c); }),
       getRequest("/plugins/index.php?act=free-orders&n=3"), false, empty,
       "Try to get 3 foldernos\n"},
      {"SendClientInfo",
       [](PrivateVexal& s) {
         return CallResult{s.SendClientInfo("2026.12", "x"), std::nullopt};
       },
       getRequest("/plugins/index.php?act=send-info&db-version=2026%2E12&update-time=x"),
       false,
       {ERROR_COMMUNICATION, std::nullopt}},
  };
}

const Reply::Cut kCuts[] = {Reply::Cut::kDrop, Reply::Cut::kCloseNotify, Reply::Cut::kReset};

// The service closes the kept-alive connection just as the request arrives:
// the write succeeds and not a byte comes back.
TEST(Reopen, ARequestThatOnlyReadsGoesOnceMoreOnANewConnection) {
  for (const Op& op : ops()) {
    if (!op.readsOnly) continue;
    for (Reply::Cut cut : kCuts) {
      SCOPED_TRACE(std::string(op.name) + ", cut " + std::to_string(static_cast<int>(cut)));
      TestPeer peer;
      peer.script({loginOk(), unanswered(cut), http(200, "<ok/>"), logoutOk()});
      int code = -1;
      {
        PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
        ASSERT_EQ(code, 0);
        CallResult got{};
        Output output = captureOutput([&] { got = op.call(session); });
        EXPECT_EQ(got.code, 0);
        EXPECT_EQ(got.text, std::optional<std::string>("<ok/>"));
        EXPECT_EQ(session.lastFailure(), "");
        EXPECT_EQ(output.out, op.out);
        EXPECT_EQ(output.err, op.err);
      }
      EXPECT_TRUE(peer.waitForQuiet());
      EXPECT_EQ(sentOn(peer),
                (Sent{{0, loginRequest()}, {0, op.request}, {1, op.request}, {1, kLogoutRequest}}));
    }
  }
}

TEST(Reopen, ARequestThatChangesSomethingIsNeverSentTwice) {
  for (const Op& op : ops()) {
    if (op.readsOnly) continue;
    for (Reply::Cut cut : kCuts) {
      SCOPED_TRACE(std::string(op.name) + ", cut " + std::to_string(static_cast<int>(cut)));
      TestPeer peer;
      peer.script({loginOk(), unanswered(cut), http(200, "<p/>"), logoutOk()});
      int code = -1;
      {
        PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
        ASSERT_EQ(code, 0);
        CallResult got{};
        Output output = captureOutput([&] { got = op.call(session); });
        EXPECT_EQ(got.code, op.unanswered.code);
        EXPECT_EQ(got.text, op.unanswered.text);
        EXPECT_EQ(output.out, op.out);
        EXPECT_EQ(output.err, op.err);
        EXPECT_EQ(session.lastFailure(),
                  "localhost:443 closed the connection without answering: the request may or may "
                  "not have reached the service, and it was not sent again");
        // The connection ended in step: the next call opens a new one by
        // itself, without reconnect.
        int rc = -1;
        Text pending(session.GetPending(&rc));
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(pending.str(), "<p/>");
      }
      EXPECT_TRUE(peer.waitForQuiet());
      EXPECT_EQ(sentOn(peer), (Sent{{0, loginRequest()},
                                    {0, op.request},
                                    {1, getRequest(kPending)},
                                    {1, kLogoutRequest}}));
    }
  }
}

// A new connection that ends without a byte of answer was never in step:
// that is today's broken exchange, and it waits for reconnect.
TEST(Reopen, ARequestSentOnceMoreIsNotSentAThirdTime) {
  TestPeer peer;
  peer.script({loginOk(), unanswered(Reply::Cut::kDrop), unanswered(Reply::Cut::kDrop)});
  int code = -1;
  PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
  ASSERT_EQ(code, 0);
  int rc = -1;
  Text pending(session.GetPending(&rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(pending.str(), "");
  EXPECT_EQ(session.lastFailure(),
            "the answer of localhost:443 could not be read: the service closed the connection "
            "while sending its answer");
  Text refused(session.GetPending(&rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_TRUE(refused.null());
  EXPECT_EQ(session.lastFailure(),
            "no connection to localhost:443: an earlier failure closed it or it was never made; "
            "nothing was sent, reconnect first");
  EXPECT_EQ(sentOn(peer),
            (Sent{{0, loginRequest()}, {0, getRequest(kPending)}, {1, getRequest(kPending)}}));
}

// The service has gone away while the session sat idle: nothing is sent,
// the connection lines are written as on any connect, and the next call
// tries a new connection again, still without a login.
TEST(Reopen, WhenNoNewConnectionCanBeMadeNothingIsSentAndTheNextCallTriesAgain) {
  int code = -1;
  std::optional<PrivateVexal> session;
  {
    TestPeer gone;
    gone.script({loginOk()});
    session.emplace(kEndpoint, kLogin, kPassword, &code, false);
    ASSERT_EQ(code, 0);
  }
  int rc = -1;
  Output output = captureOutput([&] {
    Text nothing(session->GetPending(&rc));
    EXPECT_TRUE(nothing.null());
  });
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "Connect failed: 111 Connection refused.\n");
  EXPECT_EQ(session->lastFailure(),
            "localhost:443 had closed the connection and a new one could not be made: cannot "
            "connect to localhost:443 (127.0.0.1): Connection refused (111); nothing was sent");

  TestPeer back;
  back.script({http(200, "<p/>"), logoutOk()});
  Text pending(session->GetPending(&rc));
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(pending.str(), "<p/>");
  session.reset();
  EXPECT_TRUE(back.waitForQuiet());
  EXPECT_EQ(sentOn(back), (Sent{{0, getRequest(kPending)}, {0, kLogoutRequest}}));
}

// A second answer that arrives on its own after the first one (in a record
// of its own) is found before the next request goes out: the connection is
// replaced and the stray answer is never taken for the next call's.
TEST(Reopen, BytesFoundOnAnIdleConnectionAreNeverTakenForAnAnswer) {
  TestPeer peer;
  Reply twice;
  twice.records = {bytesOfHttp(200, "<p/>"), bytesOfHttp(200, "<stray/>")};
  peer.script({loginOk(), twice, http(200, "<r/>"), logoutOk()});
  int code = -1;
  {
    PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
    ASSERT_EQ(code, 0);
    int rc = -1;
    Text first(session.GetPending(&rc));
    EXPECT_EQ(first.str(), "<p/>");
    // Loopback delivers the second record long before this.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Text second(session.GetResults("2612160001", &rc));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(second.str(), "<r/>");
  }
  EXPECT_TRUE(peer.waitForQuiet());
  EXPECT_EQ(sentOn(peer), (Sent{{0, loginRequest()},
                                {0, getRequest(kPending)},
                                {1, postRequest(kResultsTarget, resultsBody("2612160001"))},
                                {1, kLogoutRequest}}));
}

// 103 Early Hints or 100 Continue before the answer: the answer is the
// call's, and the next call gets its own (never the one left behind).
TEST(InterimAnswers, AreSkippedAndTheNextCallGetsItsOwnAnswer) {
  const std::string early = "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n";
  const std::string cont = "HTTP/1.1 100 Continue\r\n\r\n";
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"103 in the answer's record", raw(early + bytesOfHttp(200, "<one/>"))},
      {"100 in a record of its own", split(cont + bytesOfHttp(200, "<one/>"), {cont.size()})},
      {"100 then 103, cut in their middle",
       split(cont + early + bytesOfHttp(200, "<one/>"), {7, cont.size() + 20})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({loginOk(), c.reply, http(200, "<two/>"), logoutOk()});
    int code = -1;
    {
      PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0);
      int rc = -1;
      Text one(session.GetResults("2612160001", &rc));
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(one.str(), "<one/>");
      Text two(session.GetResults("2612160002", &rc));
      EXPECT_EQ(rc, 0);
      EXPECT_EQ(two.str(), "<two/>");
    }
    EXPECT_TRUE(peer.waitForQuiet());
    EXPECT_EQ(peer.connections(), 1);
    EXPECT_EQ(peer.requests().size(), 4u);
  }
}

// Bytes after the answer in the same read: the connection is out of step,
// as after any broken answer, and nothing more goes out until reconnect.
TEST(BytesAfterTheAnswer, PutTheConnectionOutOfStep) {
  struct Case {
    const char* name;
    Reply reply;
    std::string failure;
  } cases[] = {
      {"two answers in one read", raw(bytesOfHttp(200, "<one/>") + bytesOfHttp(404, "<two/>")),
       "the answer of localhost:443 could not be read: more bytes followed the end of the answer"},
      {"a line after the answer", raw(bytesOfHttp(200, "<one/>") + "\r\n"),
       "the answer of localhost:443 could not be read: more bytes followed the end of the answer"},
      {"101 Switching Protocols",
       raw("HTTP/1.1 101 Switching Protocols\r\nUpgrade: h2c\r\nConnection: Upgrade\r\n\r\n"),
       "the answer of localhost:443 could not be read: the service answered 101 Switching "
       "Protocols, which this client never asks for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    peer.script({loginOk(), c.reply});
    int code = -1;
    PrivateVexal session(kEndpoint, kLogin, kPassword, &code, false);
    ASSERT_EQ(code, 0);
    int rc = -1;
    Text one(session.GetResults("2612160001", &rc));
    EXPECT_EQ(rc, ERROR_RESPONSE_PARSE);
    EXPECT_EQ(one.str(), "");
    EXPECT_EQ(session.lastFailure(), c.failure);
    Text refused(session.GetPending(&rc));
    EXPECT_EQ(rc, ERROR_COMMUNICATION);
    EXPECT_TRUE(refused.null());
    EXPECT_EQ(peer.requests().size(), 2u);
  }
}

// The connection that replaces one the service closed resumes the TLS
// session of the first, as do the ones after it; a session of its own makes
// a full handshake of its first connection.
TEST(Reopen, TheNewConnectionResumesTheSessionsTlsSession) {
  TestPeer peer;
  peer.script({closedAfter(loginOk()), closedAfter(http(200, "<p/>")), logoutOk(), loginOk(),
               logoutOk()});
  Endpoint endpoint = currentEndpoint();
  endpoint.address = kEndpoint.address;
  endpoint.limits = kEndpoint.limits;
  endpoint.route = {};
  Endpoint another = endpoint;
  another.resumption = currentEndpoint().resumption;
  for (int session = 0; session < 2; ++session) {
    int code = -1;
    PrivateVexal vexal(session == 0 ? endpoint : another, kLogin, kPassword, &code, false);
    ASSERT_EQ(code, 0);
    if (session != 0) continue;
    EXPECT_TRUE(peer.waitForQuiet());
    int rc = -1;
    Text pending(vexal.GetPending(&rc));
    EXPECT_EQ(rc, 0);
    EXPECT_TRUE(peer.waitForQuiet());
  }
  EXPECT_TRUE(peer.waitForQuiet());
  EXPECT_EQ(peer.resumed(), (std::vector<bool>{false, true, true, false}));
}

}  // namespace
}  // namespace tandrel::test
