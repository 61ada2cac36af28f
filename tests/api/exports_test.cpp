// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The library as a calling program sees it: only the public header and the
// shared library, one call of every export against the scripted peer.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "session_fixture.h"
#include "tandrel.h"

namespace {

using tandrel::test::getRequest;
using tandrel::test::http;
using tandrel::test::kCookie;
using tandrel::test::kLogoutRequest;
using tandrel::test::loginOk;
using tandrel::test::loginRequest;
using tandrel::test::postRequest;
using tandrel::test::TestPeer;
using tandrel::test::Text;

TEST(Exports, EveryOperationTheWayACallerUsesIt) {
  TestPeer peer;
  // The handler's texts carry the request index, and the expectations below assume the login is
  // index 0. So the n-th export called after login is answered "answer n", and each expected text
  // is tied to its place in the call order.
  peer.handle([](const tandrel::test::Received& r) {
    // Login posts get a successful login, any request naming free-orders gets one order number,
    // and every other request gets "answer " followed by its index.
    if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
    if (r.bytes.find("free-orders") != std::string::npos) {
      return http(200, "<orderno>2612160001</orderno>");
    }
    return http(200, "answer " + std::to_string(r.index));
  });
  // code starts at -1 so that a call which never writes its out-parameter fails the code check in
  // text.
  int code = -1;
  // kept is declared outside the captured lambda so its string can still be checked and freed
  // after logout has ended the session.
  char* kept = nullptr;
  std::vector<std::string> expected = {loginRequest()};
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    VexalInterface* session = login("lab01", "secret", &code);
    // An ASSERT inside this void lambda returns only from the lambda, not from the test, so the
    // checks after captureOutput still run.
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(code, 0);
    // For each text-returning export, text checks the code written by that call, hands the
    // returned pointer to a Text and gives back its contents as a std::string.
    auto text = [&](char* t) {
      EXPECT_EQ(code, 0);
      Text owned(t);
      return owned.str();
    };
    EXPECT_EQ(text(GetDictionary(session, "tests", &code)), "answer 1");
    EXPECT_EQ(text(GetDictionaryConsumables(session, &code)), "answer 2");
    // This is request 3 ("n=3"), but the peer matches free-orders first, so the answer is the
    // order number rather than "answer 3".
    EXPECT_EQ(text(GetFreeOrders(session, 3, &code)), "<orderno>2612160001</orderno>");
    EXPECT_EQ(text(CreateOrder(session, "<o/>", &code)), "answer 4");
    EXPECT_EQ(text(CreateOrderConsumables(session, "<c/>", &code)), "answer 5");
    EXPECT_EQ(text(EditOrder(session, "<e/>", &code)), "answer 6");
    EXPECT_EQ(text(DeleteOrder(session, "2612160001", &code)), "answer 7");
    EXPECT_EQ(text(GetResults(session, "2612160001", &code)), "answer 8");
    kept = GetPending(session, &code);
    EXPECT_EQ(SendClientInfo(session, std::string("7")), 0);
    // GetNextOrder asks for one number (free-orders&n=1) and returns that number itself, not the
    // XML around it.
    EXPECT_EQ(text(GetNextOrder(session, &code)), "2612160001");
    logout(session);
  });
  // A text outlives its session.
  ASSERT_NE(kept, nullptr);
  EXPECT_STREQ(kept, "answer 9");
  FreeString(kept);
  // FreeString accepts a null pointer, as free() does.
  FreeString(nullptr);

  // One stdout line per free-orders request, in call order: 3 from GetFreeOrders, then 1 from
  // GetNextOrder.
  EXPECT_EQ(output.out, "Try to get 3 foldernos\nTry to get 1 foldernos\n");
  EXPECT_EQ(output.err, tandrel::test::kCreateOrderLine);
  // The delete and result requests wrap the order number in an XML declaration and a request
  // element. The add, upload and edit posts carry the caller's XML unchanged.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request>";
  expected.insert(
      expected.end(),
      {getRequest("/plugins/index.php?act=get-catalog&catalog=tests"),
       getRequest("/plugins/index.php?act=get-consumable-dict"),
       getRequest("/plugins/index.php?act=free-orders&n=3"),
       postRequest("/plugins/index.php?act=request-add", "<o/>"),
       postRequest("/plugins/index.php?act=upload-consumable", "<c/>"),
       postRequest("/plugins/index.php?act=request-edit", "<e/>"),
       postRequest("/plugins/index.php?act=request-delete",
                   xml + "<order orderno=\"2612160001\" action=\"delete\"/></request>"),
       postRequest("/plugins/index.php?act=request-result",
                   xml + "<orderno>2612160001</orderno></request>"),
       getRequest("/plugins/index.php?act=pending"),
       getRequest("/plugins/index.php?act=send-info&db-version=7&update-time=7"),
       getRequest("/plugins/index.php?act=free-orders&n=1"), kLogoutRequest});
  // The peer settles before its record is compared, so the final logout request is part of the
  // comparison.
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(), expected);
}

// Scripted replies are used in order: an HTML form for the login, which counts as a refusal, then
// "p" for GetPending, then the logout answer.
TEST(Exports, FailedLoginStillGivesASessionThatEndsCleanly) {
  TestPeer peer;
  peer.script({http(200, "<form/>", {{"Content-Type", "text/html"}}), http(200, "p"),
                tandrel::test::logoutOk()});
  int code = -1;
  VexalInterface* session = login("lab01", "wrong", &code);
  // A refused login still gives a non-null session, and calls on it still reach the peer.
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(code, ERROR_LOGIN);
  int rc = -1;
  Text pending(GetPending(session, &rc));
  EXPECT_EQ(rc, 0);
  // The test only requires that reconnect returns the same code it writes into rc.
  EXPECT_EQ(reconnect(session, &rc), rc);
  logout(session);
  peer.waitForQuiet();
  // The request after a failed login carries an empty cookie.
  EXPECT_EQ(peer.requests().at(1), getRequest("/plugins/index.php?act=pending", ""));
}

// No TestPeer is started, so every connection to the service is refused (errno 111). The value
// 0x100 selects login2 instead of getTransport; 0 and 1 give getTransport a false or true pool
// flag.
TEST(Exports, GetTransportTakesThePoolFlagFromItsLowByte) {
  // Without a service every flavour of session creation answers 105.
  for (int flag : {0, 1, 0x100}) {
    int code = -1;
    tandrel::test::Output output = tandrel::test::captureOutput([&] {
      // The session is used without a null check. GetPending on it must answer null with
      // ERROR_COMMUNICATION.
      VexalInterface* session = flag == 0x100 ? login2("a", "b", &code)
                                              : getTransport("a", "b", flag != 0, &code);
      EXPECT_EQ(code, ERROR_CONNECT);
      int rc = -1;
      EXPECT_EQ(GetPending(session, &rc), nullptr);
      EXPECT_EQ(rc, ERROR_COMMUNICATION);
      logout(session);
    });
    // Each attempt writes exactly one connect line to stderr.
    EXPECT_EQ(output.err, "Connect failed: 111 Connection refused.\n");
  }
}

// A null where a text belongs is refused before anything goes out: the
// caller gets ERROR_INVALID_ARGUMENT and a reason, never a crash, and the
// session goes on working.
TEST(Exports, NullTextsAreRefusedAndNothingIsSent) {
  TestPeer peer;
  peer.handle([](const tandrel::test::Received& r) {
    if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
    return http(200, "answer");
  });
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  // Each case calls one export with a null text argument and returns the result code. For the text
  // exports that code is the out-parameter; for the others it is the return value.
  struct Case {
    const char* name;
    std::function<int()> call;  // gives the result code
  };
  auto text = [&](char* t) {  // a text operation refused gives no text
    EXPECT_EQ(t, nullptr);
    FreeString(t);
    return code;
  };
  const Case cases[] = {
      {"GetDictionary", [&] { return text(GetDictionary(session, nullptr, &code)); }},
      {"CreateOrder", [&] { return text(CreateOrder(session, nullptr, &code)); }},
      {"CreateOrderConsumables",
       [&] { return text(CreateOrderConsumables(session, nullptr, &code)); }},
      {"EditOrder", [&] { return text(EditOrder(session, nullptr, &code)); }},
      {"DeleteOrder", [&] { return text(DeleteOrder(session, nullptr, &code)); }},
      {"GetResults", [&] { return text(GetResults(session, nullptr, &code)); }},
      {"GetPrintResult, no id", [&] { return GetPrintResult(session, nullptr, "."); }},
      {"GetPrintResult, no folder", [&] { return GetPrintResult(session, "771", nullptr); }},
      {"GetPrintResultAll", [&] {
         EXPECT_TRUE(GetPrintResultAll(session, nullptr, ".", &code).empty());
         return code;
       }},
      {"GetPrintResultAllC", [&] {
         // Even when refused, GetPrintResultAllC's result is read through Text and must compare
         // equal to the empty string.
         Text names(GetPrintResultAllC(session, "7", nullptr, &code));
         EXPECT_EQ(names.str(), "");  // no file written
         return code;
       }},
      {"SendClientInfoC, no version", [&] { return SendClientInfoC(session, nullptr, "t"); }},
      {"SendClientInfoC, no time", [&] { return SendClientInfoC(session, "1", nullptr); }},
  };
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // code is reset before each case so that ERROR_INVALID_ARGUMENT left by the previous case
      // cannot satisfy this one.
      code = -1;
      EXPECT_EQ(c.call(), ERROR_INVALID_ARGUMENT);
    }
    // Only the last case's reason is checked here; each refusal leaves this same text.
    Text failure(GetLastFailure(session));
    EXPECT_EQ(failure.str(), "a text argument is null; nothing was sent");
    // The session is unharmed.
    Text pending(GetPending(session, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pending.str(), "answer");
    logout(session);
  });
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  peer.waitForQuiet();
  // Only the login, one pending request and the logout reached the peer, so none of the twelve
  // refused calls sent anything.
  EXPECT_EQ(peer.requests(),
            (std::vector<std::string>{loginRequest(),
                                      getRequest("/plugins/index.php?act=pending"),
                                      kLogoutRequest}));
}

TEST(Exports, NullCredentialsOpenNoSessionAndSendNothing) {
  TestPeer peer;
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    int code = -1;
    EXPECT_EQ(login(nullptr, "secret", &code), nullptr);
    EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
    code = -1;
    EXPECT_EQ(login2("lab01", nullptr, &code), nullptr);
    EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
    code = -1;
    EXPECT_EQ(getTransport(nullptr, nullptr, false, &code), nullptr);
    EXPECT_EQ(code, ERROR_INVALID_ARGUMENT);
    logout(nullptr);  // as free(): nothing to end
    // The host setter refuses a null the same way.
    EXPECT_EQ(setServiceHost(nullptr), ERROR_INVALID_ARGUMENT);
  });
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  peer.waitForQuiet();
  EXPECT_TRUE(peer.requests().empty());
}

// A caller's own implementation is called through the exports.
class CallerOwn : public tandrel::test::CallerSession {
 public:
  char* GetPending(int* code) override {
    *code = 42;
    // The text comes from strdup, which the test's Text then holds.
    return strdup("own pending");
  }
  int SendClientInfo(const std::string& a, const std::string& b) override {
    // The one-string SendClientInfo export passes its string as both arguments, so 7 here proves
    // both arrived equal.
    return a == b ? 7 : 8;
  }
  void logout() override { loggedOut = true; }
  bool loggedOut = false;
};

TEST(Exports, DispatchReachesACallersOwnImplementation) {
  CallerOwn own;
  int code = 0;
  Text text(GetPending(&own, &code));
  EXPECT_EQ(code, 42);
  EXPECT_EQ(text.str(), "own pending");
  EXPECT_EQ(SendClientInfo(&own, std::string("x")), 7);
  logout(&own);  // calls its logout and leaves the object to us
  EXPECT_TRUE(own.loggedOut);
}

TEST(SetServiceHost, RefusesHostsThatWouldBreakTheRequest) {
  // The bad hosts are empty, blank, with an inner blank or tab, with a CR LF that would start
  // another header line, and with the DEL byte.
  for (const char* bad : {"", " ", "a b", "a\tb", "host\r\nX-Evil: 1", "a\x7f"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(setServiceHost(bad), ERROR_INVALID_ARGUMENT);
  }
}

TEST(SetServiceHost, AppliesToSessionsCreatedAfterwards) {
  TestPeer peer;
  peer.script({loginOk(), tandrel::test::logoutOk()});
  int code = -1;
  VexalInterface* before = login("lab01", "secret", &code);
  EXPECT_EQ(code, 0);
  // The host setting is process-wide, since it takes no session. Logins from here on try to
  // resolve the new name, and the resolution fails.
  ASSERT_EQ(setServiceHost("other.invalid"), 0);
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    VexalInterface* after = login("lab01", "secret", &code);
    EXPECT_EQ(code, ERROR_CONNECT);
    logout(after);
  });
  EXPECT_EQ(output.err, "Cannot resolve host: other.invalid\n.");
  // The host is restored so that this test's remaining logout and later tests reach localhost.
  ASSERT_EQ(setServiceHost("localhost"), 0);
  logout(before);  // still speaks to the host it was created with
  peer.waitForQuiet();
  // Only the first session's login and logout reached the peer; the second login never connected.
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{loginRequest(), kLogoutRequest}));
}

TEST(SetServiceHost, SafeWhileOtherThreadsUseSessions) {
  TestPeer peer;
  peer.handle([](const tandrel::test::Received& r) {
    if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
    return http(200, "ok");
  });
  // The done flag is atomic so the setter's loop reliably sees it change from the other thread.
  std::atomic<bool> done{false};
  std::thread setter([&] {
    while (!done) setServiceHost("localhost");
  });
  // Five full sessions run while the host is rewritten continuously, and each must log in and get
  // "ok".
  std::thread user([&] {
    for (int i = 0; i < 5; ++i) {
      int code = -1;
      VexalInterface* session = login("lab01", "secret", &code);
      EXPECT_EQ(code, 0);
      Text text(GetPending(session, &code));
      EXPECT_EQ(text.str(), "ok");
      logout(session);
    }
  });
  user.join();
  // done is set only after the user thread has finished, so the setter runs for the whole of its
  // work.
  done = true;
  setter.join();
}

}  // namespace
