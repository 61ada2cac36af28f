// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What a calling program sees of failures through the public header alone:
// the last-failure text after each kind of failure, the time-limit setting,
// and a service on a port of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "session_fixture.h"
#include "tandrel.h"

namespace {

using tandrel::test::http;
using tandrel::test::kCookie;
using tandrel::test::loginOk;
using tandrel::test::Reply;
using tandrel::test::TestPeer;
using tandrel::test::Text;

std::string lastFailure(VexalInterface* session) {
  Text text(GetLastFailure(session));
  EXPECT_FALSE(text.null());
  return text.str();
}

// Requests are routed by their content: logins succeed, request-result gets a 404, saveallreports
// gets JSON holding two reports, and anything else gets "<pending/>".
Reply service(const tandrel::test::Received& r) {
  if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
  if (r.bytes.find("request-result") != std::string::npos) {
    return http(404, "no order 2612169999");
  }
  if (r.bytes.find("saveallreports") != std::string::npos) {
    // The second report has a stray byte in the middle of its Base64 text.
    return http(200, R"({"data":[{"pdf":"JVBERg=="},{"pdf":"JVB*Rg=="}]})",
                {{"Content-Type", "application/json"}});
  }
  return http(200, "<pending/>");
}

TEST(LastFailure, DescribesEachFailureAndClearsOnSuccess) {
  TestPeer peer;
  peer.handle(service);
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  // A successful login leaves no last failure.
  EXPECT_EQ(lastFailure(session), "");

  // Each step names a call, the code it must return and the exact last-failure text afterwards.
  // All steps share one session and run in order, so each shows that a new failure replaces the
  // old text or a success clears it.
  struct Step {
    const char* name;
    std::function<int()> call;
    int code;
    std::string failure;
  } steps[] = {
      {"refused by the service",
       [&] {
         int rc = -1;
         Text t(GetResults(session, "2612169999", &rc));
         return rc;
       },
       ERROR_COMMUNICATION, "localhost:443 answered 404 Not Found: no order 2612169999"},
      {"a success clears it",
       [&] {
         int rc = -1;
         Text t(GetPending(session, &rc));
         return rc;
       },
       0, ""},
      {"refused before sending",
       [&] {
         int rc = -1;
         // "colours" is not one of the four catalogues, so the call is refused before anything is
         // sent.
         Text t(GetDictionary(session, "colours", &rc));
         return rc;
       },
       ERROR_UNKNOWN_CATALOG,
       "unknown catalogue \"colours\": the catalogues are bio, tests, containertypes and panels"},
      {"too many numbers",
       [&] {
         int rc = -1;
         // The captureOutput call only keeps what GetFreeOrders prints out of the test's output.
         // 1001 is one over the limit of 1000.
         tandrel::test::captureOutput([&] { Text t(GetFreeOrders(session, 1001, &rc)); });
         return rc;
       },
       ERROR_TOO_MANY_ORDERS, "at most 1000 order numbers can be asked for at once, not 1001"},
      {"a report id that leaves the directory",
       [&] { return GetPrintResult(session, "../x", "/tmp/"); }, ERROR_INVALID_ARGUMENT,
       "the report id holds \"/\" or \"\\\", which would lead out of the directory"},
      {"a report file that cannot be written",
       [&] {
         int rc = -1;
         // The single-report file name is the folder plus "report#", the id and ".pdf":
         // "/nonexistent-dir/" and "77" give "/nonexistent-dir/report#77.pdf". The result code is
         // the errno value, ENOENT.
         tandrel::test::captureOutput(
             [&] { rc = GetPrintResult(session, "77", "/nonexistent-dir/"); });
         return rc;
       },
       ENOENT, "cannot write the report file /nonexistent-dir/report#77.pdf: No such file or directory"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    EXPECT_EQ(step.call(), step.code);
    EXPECT_EQ(lastFailure(session), step.failure);
  }

  // mkdtemp replaces the XXXXXX in place in dir's buffer. A "/" is appended later because the
  // folder is joined directly to the file names.
  std::string dir = (std::filesystem::temp_directory_path() / "tandrel-failures-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  int rc = -1;
  std::vector<std::string> names;
  tandrel::test::captureOutput(
      [&] { names = GetPrintResultAll(session, "77", (dir + "/").c_str(), &rc); });
  EXPECT_EQ(rc, ERROR_REPORT_LIST);
  EXPECT_EQ(names, std::vector<std::string>{"771.pdf"});
  EXPECT_EQ(lastFailure(session),
            "report 2 of 77 is damaged (its Base64 text does not decode whole) and was not "
            "written");
  // The temporary directory is removed together with the file written into it.
  std::filesystem::remove_all(dir);
  logout(session);
}

TEST(LastFailure, NeverHoldsThePasswordOrTheSessionId) {
  TestPeer peer;
  // A login page that echoes everything it was sent, and an error page that
  // quotes the session cookie.
  peer.handle([](const tandrel::test::Received& r) {
    // Only the first connection's login gets the echoed form as HTML, which counts as a refusal.
    // The login made by reconnect, on a later connection, succeeds.
    if (r.bytes.rfind("POST /login.php", 0) == 0) {
      return r.connection == 0 ? http(200, r.bytes, {{"Content-Type", "text/html"}}) : loginOk();
    }
    return http(500, "session " + kCookie + " of lab01/s3cr3t-pw refused");
  });
  int code = -1;
  VexalInterface* session = login("lab01", "s3cr3t-pw", &code);
  EXPECT_EQ(code, ERROR_LOGIN);
  std::string refused = lastFailure(session);
  // The refusal names host and status only, never the echoed body that holds the password.
  EXPECT_EQ(refused, "the service at localhost:443 refused the login (status 200 OK)");
  EXPECT_EQ(refused.find("s3cr3t-pw"), std::string::npos);
  int rc = -1;
  EXPECT_EQ(reconnect(session, &rc), 0);
  Text pending(GetPending(session, &rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  std::string failed = lastFailure(session);
  // Both the cookie value and the password are replaced by "[hidden]", while "lab01" and the other
  // words stay.
  EXPECT_EQ(failed,
            "localhost:443 answered 500 Internal Server Error: session [hidden] of lab01/[hidden] "
            "refused");
  EXPECT_EQ(failed.find(kCookie), std::string::npos);
  logout(session);
}

// An error page that echoes the login form as it was posted, and the
// password as typed: whatever the password holds, neither form is quoted,
// and the words around it ("lab01" holding an "a") stay as they were.
TEST(LastFailure, NeverHoldsThePasswordInAnyFormItWasSent) {
  struct Case {
    const char* name;
    std::string password;
    // The posted form percent-encodes the password: "&" becomes %26, a blank %20, "%" %25, "+"
    // %2B, "=" %3D, and each UTF-8 byte beyond ASCII becomes %XX, so "ä" gives %C3%A4.
    std::string posted;  // as the login form carries it
  } cases[] = {
      {"letters only", "Troubadour", "Troubadour"},
      {"& and a blank", "Tr0ub4dor&3 x", "Tr0ub4dor%263%20x"},
      {"%", "50%off", "50%25off"},
      {"+", "one+two", "one%2Btwo"},
      {"=", "k=v", "k%3Dv"},
      {"beyond ASCII", "p\xc3\xa4ss", "p%C3%A4ss"},
      {"a part of ordinary words", "a", "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    // The page quotes the password twice, once as posted and once as typed.
    const std::string page =
        "<form>login=lab01&password=" + c.posted + "</form> typed: " + c.password + " end";
    peer.handle([&](const tandrel::test::Received& r) {
      if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
      if (r.bytes.rfind("GET /logout.php", 0) == 0) return tandrel::test::logoutOk();
      return http(500, page, {{"Content-Type", "text/html"}});
    });
    std::vector<std::string> logged;
    setLogHandler(
        [](void* lines, int, const char* line) {
          static_cast<std::vector<std::string>*>(lines)->push_back(line);
        },
        &logged);
    int code = -1;
    VexalInterface* session = nullptr;
    std::string failure;
    tandrel::test::Output output = tandrel::test::captureOutput([&] {
      session = login("lab01", c.password.c_str(), &code);
      Text pending(GetPending(session, &code));
      failure = lastFailure(session);
      logout(session);
    });
    setLogHandler(nullptr, nullptr);
    EXPECT_EQ(code, ERROR_COMMUNICATION);
    EXPECT_EQ(failure,
              "localhost:443 answered 500 Internal Server Error: "
              "<form>login=lab01&password=[hidden]</form> typed: [hidden] end");
    EXPECT_EQ(output.out + output.err, "");
    for (const std::string& line : logged) {
      // No log line may contain even the word "password".
      EXPECT_EQ(line.find("password"), std::string::npos) << line;
    }
    ASSERT_GE(peer.requests().size(), 1u);
    // The first request is the login, carrying exactly the encoded form, which confirms the
    // encoding in the table above.
    EXPECT_EQ(peer.requests()[0], tandrel::test::loginRequest("login=lab01&password=" + c.posted));
  }
}

// A login answered by a failing server (a front server whose service is
// down) is not a wrong password: ERROR_COMMUNICATION, naming the status.
// The service's own refusals stay ERROR_LOGIN. No answer's body is quoted.
TEST(LastFailure, ALoginTheServiceNeverJudgedIsNoRefusal) {
  const std::string unreachable =
      "the service at localhost:443 could not be reached: the login was answered with ";
  const std::string failing = ", a failure of the service or of a server in front of it";
  const std::string refused = "the service at localhost:443 refused the login (status ";
  struct Case {
    std::string statusLine;
    int code;
    std::string failure;
  } cases[] = {
      {"500 Internal Server Error", ERROR_COMMUNICATION,
       unreachable + "500 Internal Server Error" + failing},
      {"502 Bad Gateway", ERROR_COMMUNICATION, unreachable + "502 Bad Gateway" + failing},
      {"503 Service Unavailable", ERROR_COMMUNICATION,
       unreachable + "503 Service Unavailable" + failing},
      {"504 Gateway Timeout", ERROR_COMMUNICATION, unreachable + "504 Gateway Timeout" + failing},
      {"401 Unauthorized", ERROR_LOGIN, refused + "401 Unauthorized)"},
      {"403 Forbidden", ERROR_LOGIN, refused + "403 Forbidden)"},
      {"200 OK", ERROR_LOGIN, refused + "200 OK)"},
      // A reason phrase that echoes the password hides it too.
      {"403 s3cr3t-pw is wrong", ERROR_LOGIN, refused + "403 [hidden] is wrong)"},
      {"503 no service for s3cr3t-pw", ERROR_COMMUNICATION,
       unreachable + "503 no service for [hidden]" + failing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statusLine);
    TestPeer peer;
    const std::string page = "<html><body>" + c.statusLine + " lab01 s3cr3t-pw</body></html>";
    // raw lets the test write the status line itself, including reason phrases that quote the
    // password. Content-Length is taken from the page size.
    peer.script({tandrel::test::raw("HTTP/1.1 " + c.statusLine +
                                    "\r\nContent-Type: text/html\r\nContent-Length: " +
                                    std::to_string(page.size()) + "\r\n\r\n" + page),
                 tandrel::test::logoutOk()});
    int code = -1;
    VexalInterface* session = nullptr;
    tandrel::test::Output output =
        tandrel::test::captureOutput([&] { session = login("lab01", "s3cr3t-pw", &code); });
    // The 500, 502, 503 and 504 cases must give ERROR_COMMUNICATION; the 401, 403 and 200 cases
    // give ERROR_LOGIN.
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(lastFailure(session), c.failure);
    EXPECT_EQ(output.out + output.err, "");
    logout(session);
  }
}

// No TestPeer runs, so the connection to localhost:443 is refused.
TEST(LastFailure, NamesTheServiceThatCouldNotBeReached) {
  int code = -1;
  VexalInterface* session = nullptr;
  tandrel::test::captureOutput([&] { session = login("lab01", "secret", &code); });
  EXPECT_EQ(code, ERROR_CONNECT);
  EXPECT_EQ(lastFailure(session),
            "cannot connect to localhost:443 (127.0.0.1): Connection refused (111)");
  int rc = -1;
  EXPECT_EQ(GetPending(session, &rc), nullptr);
  // After the failed connect, GetPending sends nothing, returns null and says to reconnect first.
  EXPECT_EQ(lastFailure(session),
            "no connection to localhost:443: an earlier failure closed it or it was never made; "
            "nothing was sent, reconnect first");
  logout(session);
}

TEST(LastFailure, ACallersOwnSessionHasNone) {
  tandrel::test::CallerSession own;
  // A default CallerSession gives an empty, non-null failure text.
  EXPECT_EQ(lastFailure(&own), "");
}

TEST(SetTimeouts, ASilentServiceEndsTheCallAfterTheStallLimit) {
  TestPeer peer;
  // The second reply never comes, so GetPending stalls. A second login answers reconnect, "<p/>"
  // answers the next pending request, and the last reply is the logout answer.
  peer.script({loginOk(), tandrel::test::silent(), loginOk(), http(200, "<p/>"),
               tandrel::test::logoutOk()});
  // The second argument is the stall limit in milliseconds, as the 200 ms in the failure text
  // shows.
  ASSERT_EQ(setTimeouts(5000, 200), 0);
  // Refused settings change nothing: the failure below still speaks of 200 ms.
  EXPECT_EQ(setTimeouts(-1, 1000), ERROR_INVALID_ARGUMENT);
  EXPECT_EQ(setTimeouts(1000, -1), ERROR_INVALID_ARGUMENT);
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(setTimeouts(30000, 300000), 0);  // the session keeps its own copy
  ASSERT_EQ(code, 0);
  int rc = -1;
  Text stalled(GetPending(session, &rc));
  EXPECT_EQ(rc, ERROR_COMMUNICATION);
  EXPECT_EQ(lastFailure(session),
            "the answer of localhost:443 could not be read: the service sent nothing for 200 ms "
            "(the stall limit) while sending its answer");
  EXPECT_EQ(reconnect(session, &rc), 0);
  // A successful reconnect clears the stall failure.
  EXPECT_EQ(lastFailure(session), "");
  Text pending(GetPending(session, &rc));
  EXPECT_EQ(pending.str(), "<p/>");
  logout(session);
}

TEST(SetServiceHost, AServiceOnAnotherPort) {
  TestPeer peer(tandrel::test::Identity::Localhost, 8443);
  peer.script({loginOk(), http(200, "<p/>"), tandrel::test::logoutOk()});
  ASSERT_EQ(setServiceHost("localhost:8443"), 0);
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  // The host is restored right after login; the session keeps port 8443, as the requests checked
  // below show.
  ASSERT_EQ(setServiceHost("localhost"), 0);
  ASSERT_EQ(code, 0);
  int rc = -1;
  Text pending(GetPending(session, &rc));
  EXPECT_EQ(pending.str(), "<p/>");
  logout(session);
  peer.waitForQuiet();
  // The Host header carries the port; the server name sent for TLS does not.
  const std::string host = "Host: localhost:8443\r\n";
  for (const std::string& request : peer.requests()) {
    EXPECT_NE(request.find(host), std::string::npos) << request;
  }
  // The pending request holds only the request line, the Host header with its port and the session
  // cookie, then the blank line.
  EXPECT_EQ(peer.requests().at(1),
            "GET /plugins/index.php?act=pending HTTP/1.1\r\n" + host + "Cookie: PHPSESSID=" +
                kCookie + "\r\n\r\n");
  // The TLS server name list holds a single entry, the host without its port.
  EXPECT_EQ(peer.serverNames(), std::vector<std::string>{"localhost"});
}

TEST(SetServiceHost, RefusesBadPorts) {
  // The bad ports are empty, 0, 65536 (one past 65535), a port with a non-digit, and a second
  // colon.
  for (const char* bad : {"localhost:", "localhost:0", "localhost:65536", "localhost:x1",
                          "localhost:443:1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(setServiceHost(bad), ERROR_INVALID_ARGUMENT);
  }
}

}  // namespace
