// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The plain C twins of the two exports that speak C++ types: the same
// operation, lines, files and codes as GetPrintResultAll and SendClientInfo,
// with a names text and two separate text values instead; and the export of
// GetOrders, which only the class's method reached before.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"

namespace tandrel::test {
namespace {

// Puts each name on a line of its own, each ending with a newline, which is the form
// GetPrintResultAllC returns. An empty list gives an empty text, so both results compare as one
// string.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += name + "\n";
  return text;
}

// The two report bodies and their Base64 forms. The cases expect the written files to hold exactly
// kFirst and kSecond.
const std::string kFirst = "%PDF-1 first";
const std::string kSecond = "%PDF-2 second";
const std::string kFirstB64 = "JVBERi0xIGZpcnN0";
const std::string kSecondB64 = "JVBERi0yIHNlY29uZA==";

// Wraps comma-separated items in the {"data":[...]} list the service answers with; empty data
// gives an empty array, which is the "no reports" case.
Reply reportList(const std::string& data) {
  return http(200, "{\"data\":[" + data + "]}", {{"Content-Type", "application/json"}});
}

// Both calls print this line first in every case whose request reached the service, before the
// file names or the complaint about the list.
std::string status200() { return "PrivateVexal::GetPrintResultAll. Server status: 200\n"; }

// One case, run through both the list export and its C twin, with a single set of expectations for
// both.
struct AllCase {
  std::string name;
  std::string id;
  std::optional<Reply> reply;  // nullopt: nothing may be sent
  int code;
  std::string names;    // the text GetPrintResultAllC returns
  std::string out;      // what each of the two calls writes to standard output
  Files files;          // the directory afterwards
  std::string failure;  // GetLastFailure() after the C twin
};

// Calls GetPrintResultAll and then GetPrintResultAllC on one session, each
// into a directory of its own, and holds both to the case.
void runAllCase(const AllCase& c) {
  SCOPED_TRACE(c.name);
  TestPeer peer;
  // Login and logout get scripted answers. Any other request gets the case's reply, or a 500 when
  // the case expects nothing to go out; the request check at the end catches such a request either
  // way.
  peer.handle([&](const Received& r) {
    if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
    if (r.bytes.rfind("GET /logout.php", 0) == 0) return logoutOk();
    return c.reply.value_or(http(500));
  });
  // Each call writes into a directory of its own, so the second call's files cannot be mistaken
  // for the first's.
  TempDir forList;
  TempDir forText;
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);

  int listCode = -1;
  std::vector<std::string> list;
  Output listOutput = captureOutput([&] {
    list = GetPrintResultAll(session, c.id.c_str(), forList.directory().c_str(), &listCode);
  });
  int textCode = -1;
  char* text = nullptr;
  Output textOutput = captureOutput([&] {
    text = GetPrintResultAllC(session, c.id.c_str(), forText.directory().c_str(), &textCode);
  });
  Text names(text);
  // The failure is read only after the C twin, so the case's failure text describes that call.
  Text failure(GetLastFailure(session));
  logout(session);

  EXPECT_EQ(listCode, c.code);
  EXPECT_EQ(textCode, c.code);
  EXPECT_EQ(joined(list), c.names);
  EXPECT_EQ(names.str(), c.names);
  EXPECT_EQ(listOutput.out, c.out);
  EXPECT_EQ(textOutput.out, c.out);
  EXPECT_EQ(listOutput.err, "");
  EXPECT_EQ(textOutput.err, "");
  EXPECT_EQ(filesIn(forList.directory()), c.files);
  EXPECT_EQ(filesIn(forText.directory()), c.files);
  EXPECT_EQ(failure.str(), c.failure);

  // Each of the two calls sends the same saveallreports request with the id as given, so a case
  // with a reply expects it twice between login and logout.
  std::vector<std::string> expected = {loginRequest()};
  if (c.reply) {
    const std::string request =
        getRequest("/print.php?action=saveallreports&id=" + c.id + "&logo&seal");
    expected.insert(expected.end(), {request, request});
  }
  expected.push_back(kLogoutRequest);
  // Lets the peer fall quiet first, so that the logout is among the recorded requests.
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(), expected);
}

TEST(PrintResultAllC, SameFilesLinesAndCodesAsTheList) {
  const std::string first = "{\"pdf\":\"" + kFirstB64 + "\"}";
  const std::string second = "{\"pdf\":\"" + kSecondB64 + "\"}";
  // Names are the id followed by the report's place in the list. An empty report uses no number,
  // so 771 and 772 follow. A damaged second report keeps its number 2, so the third becomes 773.
  // Id 2612160001 gives 26121600011.pdf.
  const std::vector<AllCase> cases = {
      {"two reports, an empty one between them takes no number", "77",
       reportList(first + ",{\"pdf\":\"\"}," + second), 0, "771.pdf\n772.pdf\n",
       status200() + "771.pdf\n772.pdf\n", {{"771.pdf", kFirst}, {"772.pdf", kSecond}}, ""},
      {"one report", "2612160001", reportList(second), 0, "26121600011.pdf\n",
       status200() + "26121600011.pdf\n", {{"26121600011.pdf", kSecond}}, ""},
      {"a damaged report is left out of the files and the names", "77",
       reportList(first + ",{\"pdf\":\"JVB*ERi0x\"}," + second), ERROR_REPORT_LIST,
       "771.pdf\n773.pdf\n", status200() + "771.pdf\n773.pdf\n",
       {{"771.pdf", kFirst}, {"773.pdf", kSecond}},
       "report 2 of 77 is damaged (its Base64 text does not decode whole) and was not written"},
      {"no reports", "77", reportList(""), ERROR_REPORT_LIST, "",
       status200() + "Files list is empty\n", {}, "the report list is empty"},
      {"an unreadable list", "77", http(200, "<html>Login</html>"), ERROR_REPORT_LIST, "",
       status200() + "Can't parse json: Invalid value. (at byte 0)\n", {},
       "the report list cannot be read: Invalid value. (at byte 0)"},
      {"an id leading out of the directory sends nothing", "../77", std::nullopt,
       ERROR_INVALID_ARGUMENT, "", "", {},
       "the report id holds \"/\" or \"\\\", which would lead out of the directory"},
  };
  for (const AllCase& c : cases) runAllCase(c);
}

TEST(SendClientInfoC, SendsEachValueAsItsOwn) {
  struct Case {
    const char* dbVersion;
    const char* updateTime;
    Reply reply;
    std::string target;
    int code;
  };
  // Values are percent-encoded byte by byte. Digits stay, while '.', '-', ' ', ':' and even '_'
  // and '~' become %2E, %2D, %20, %3A, %5F and %7E. An empty value leaves nothing after '='.
  const std::string send = "/plugins/index.php?act=send-info";
  const std::vector<Case> cases = {
      {"1.2", "2014-01-31 12:00", http(200, "ignored"),
       send + "&db-version=1%2E2&update-time=2014%2D01%2D31%2012%3A00", 0},
      {"2026.12", "", http(200, ""), send + "&db-version=2026%2E12&update-time=", 0},
      {"", "\xc3\xa9-_.~", http(200, ""), send + "&db-version=&update-time=%C3%A9%2D%5F%2E%7E",
       0},
      {"7", "8", http(500, ""), send + "&db-version=7&update-time=8", ERROR_COMMUNICATION},
  };
  // Replies are scripted in order, one per case. The fourth case's request is still sent, and its
  // 500 answer gives ERROR_COMMUNICATION.
  std::vector<Reply> replies = {loginOk()};
  std::vector<std::string> expected = {loginRequest()};
  for (const Case& c : cases) {
    replies.push_back(c.reply);
    expected.push_back(getRequest(c.target));
  }
  replies.push_back(logoutOk());
  expected.push_back(kLogoutRequest);
  TestPeer peer;
  peer.script(replies);

  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);
  // SendClientInfoC prints nothing, not even for the 500 answer.
  Output output = captureOutput([&] {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.target);
      EXPECT_EQ(SendClientInfoC(session, c.dbVersion, c.updateTime), c.code);
    }
  });
  logout(session);
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(output.err, "");
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(), expected);
}

// A caller's own implementation: the twins reach it through the interface.
class CallerOwn : public tandrel::test::CallerSession {
 public:
  // Records the call before it may throw, so the out-of-memory case still expects both calls in
  // calls.
  std::vector<std::string> GetPrintResultAll(const char* reportId, const char* directory,
                                             int* resultCode) override {
    calls.push_back(std::string(reportId) + " in " + directory);
    if (throws) throw std::bad_alloc();
    *resultCode = code;
    return names;
  }
  int SendClientInfo(const std::string& dbVersion, const std::string& updateTime) override {
    calls.push_back(dbVersion + " at " + updateTime);
    if (throws) throw std::bad_alloc();
    return code;
  }

  std::vector<std::string> names;
  int code = 0;
  bool throws = false;
  std::vector<std::string> calls;
};

// The twins reach a caller's class through the interface's overridable methods. A bad_alloc thrown
// inside becomes ERROR_OUT_OF_MEMORY, with a null text from GetPrintResultAllC. Otherwise the
// implementation's own code passes through unchanged.
TEST(CTwins, ReachACallersOwnImplementation) {
  struct Case {
    std::string name;
    std::vector<std::string> names;
    int code;
    bool throws;
    std::string text;  // what GetPrintResultAllC returns; "<null>" for null
    int allCode;       // its *resultCode
    int infoCode;      // SendClientInfoC's result
  };
  const std::vector<Case> cases = {
      {"names and a code of its own", {"a.pdf", "b c.pdf"}, 5, false, "a.pdf\nb c.pdf\n", 5, 5},
      {"no names", {}, 0, false, "", 0, 0},
      {"out of memory", {"a.pdf"}, 0, true, "<null>", ERROR_OUT_OF_MEMORY, ERROR_OUT_OF_MEMORY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CallerOwn own;
    own.names = c.names;
    own.code = c.code;
    own.throws = c.throws;
    int code = -1;
    // The id and the directory, backslashes included, reach the implementation unchanged, as the
    // recorded calls show.
    Text text(GetPrintResultAllC(&own, "2612160001", "C:\\reports\\", &code));
    EXPECT_EQ(code, c.allCode);
    EXPECT_EQ(text.str(), c.text);
    EXPECT_EQ(SendClientInfoC(&own, "2026.12", "2026-12-16 08:00"), c.infoCode);
    EXPECT_EQ(own.calls, (std::vector<std::string>{"2612160001 in C:\\reports\\",
                                                   "2026.12 at 2026-12-16 08:00"}));
  }
}

// The export sends what the class's method sends, and gives its answer and
// codes, for callers in any language.
TEST(OrdersC, TheSameRequestAndAnswerAsTheMethod) {
  // Dates follow the process's time zone: one whose day ends before UTC's.
  setenv("TZ", "Europe/Berlin", 1);
  // tzset makes the C library take up the changed TZ now; the end of the test undoes both steps.
  tzset();
  TestPeer peer;
  peer.script({loginOk(), http(200, "<orders/>"), http(200, "<orders/>"),
               http(404, "no orders"), logoutOk()});
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);
  // 2023-11-14 22:13:20 and 2023-11-15 00:00:00 UTC: the 14th and 15th in Berlin.
  Text method(session->GetOrders(1700000000, 1700006400, &code));
  EXPECT_EQ(code, 0);
  Text exported(GetOrders(session, 1700000000, 1700006400, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(exported.str(), "<orders/>");
  // Equal start and end ask for a single day. The scripted 404 makes the export return null with
  // ERROR_COMMUNICATION.
  Text refused(GetOrders(session, 1700000000, 1700000000, &code));
  EXPECT_EQ(code, ERROR_COMMUNICATION);
  EXPECT_TRUE(refused.null());
  logout(session);
  unsetenv("TZ");
  tzset();

  // Dates go into the XML as year/month/day in local time. The start, 22:13 UTC, is still the 14th
  // in Berlin, while the end, midnight UTC, is already the 15th.
  const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><date_start>";
  const std::string target = "/plugins/index.php?act=request-orders";
  const std::string twoDays =
      postRequest(target, xml + "2023/11/14</date_start><date_end>2023/11/15</date_end></request>");
  const std::string oneDay =
      postRequest(target, xml + "2023/11/14</date_start><date_end>2023/11/14</date_end></request>");
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(),
            (std::vector<std::string>{loginRequest(), twoDays, twoDays, oneDay, kLogoutRequest}));
}

}  // namespace
}  // namespace tandrel::test
