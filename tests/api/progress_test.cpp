// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// setProgressHandler(): how far an answer has come, reported on the
// caller's thread at most about ten times a second and once at the end, and
// a handler's non-zero return stops the call like cancelCall().
#include <gtest/gtest.h>
#include <openssl/err.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"

namespace {

using std::chrono::milliseconds;
using tandrel::test::http;
using tandrel::test::loginOk;
using tandrel::test::Reply;
using tandrel::test::TestPeer;
using tandrel::test::Text;
using Clock = std::chrono::steady_clock;

constexpr char kStoppedByHandler[] = "the caller's progress handler stopped the call";

// What a handler heard, and when it says stop.
struct Heard {
  std::vector<std::pair<long long, long long>> calls;  // (received, expected)
  long long stopFrom = -1;                             // stop once this much has come
  Clock::time_point first, last;
};

int record(void* context, long long received, long long expected) {
  auto* heard = static_cast<Heard*>(context);
  if (heard->calls.empty()) heard->first = Clock::now();
  heard->last = Clock::now();
  heard->calls.emplace_back(received, expected);
  return heard->stopFrom >= 0 && received >= heard->stopFrom ? 1 : 0;
}

// `body` in `pieces` records with a pause before each but the first.
Reply slowly(const std::string& body, int pieces, milliseconds pause) {
  std::string whole = http(200, body).records[0];
  std::vector<size_t> cuts;
  for (int i = 1; i < pieces; ++i) cuts.push_back(whole.size() * i / pieces);
  Reply reply = tandrel::test::split(whole, cuts);
  reply.pause = pause;
  return reply;
}

Reply chunked(const std::string& body) {
  char size[32];
  snprintf(size, sizeof size, "%zx", body.size());
  return tandrel::test::raw(
      "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n" +
      std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n");
}

VexalInterface* loggedIn(TestPeer& peer, std::vector<Reply> replies) {
  replies.insert(replies.begin(), loginOk());
  peer.script(std::move(replies));
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  EXPECT_EQ(code, 0);
  return session;
}

TEST(Progress, ReportsTheBodyAsItArrivesAndOnceComplete) {
  const std::string big(400000, 'c');
  struct Case {
    const char* name;
    Reply reply;
    long long size;
    long long expected;
    size_t fewestCalls;  // the final report, and those in between
  } cases[] = {
      {"announced length, in slow pieces", slowly(big, 4, milliseconds(250)), 400000, 400000, 3},
      {"chunked: no length announced", chunked(big), 400000, -1, 1},
      {"a small answer: the final report alone", http(200, "<p/>"), 4, 4, 1},
      {"an empty body", http(200, ""), 0, 0, 1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    VexalInterface* session = loggedIn(peer, {c.reply});
    Heard heard;
    ASSERT_EQ(setProgressHandler(session, record, &heard), 0);
    int code = -1;
    auto started = Clock::now();
    Text text(GetPending(session, &code));
    auto took = Clock::now() - started;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(text.str().size(), static_cast<size_t>(c.size));
    ASSERT_GE(heard.calls.size(), c.fewestCalls);
    EXPECT_EQ(heard.calls.back(), std::make_pair(c.size, c.expected));
    // Never more than about ten a second, counting the final one apart.
    EXPECT_LE(heard.calls.size() - 1,
              static_cast<size_t>(std::chrono::duration_cast<milliseconds>(took).count() / 100));
    for (size_t i = 0; i + 1 < heard.calls.size(); ++i) {
      EXPECT_LE(heard.calls[i].first, heard.calls[i + 1].first);
      EXPECT_EQ(heard.calls[i].second, c.expected);
      EXPECT_LT(heard.calls[i].first, c.size);
    }
    logout(session);
  }
}

// A handler that uses OpenSSL itself and leaves an error on its thread does
// not make the download fail.
TEST(Progress, AnOpenSslErrorTheHandlerLeavesIsNotTheConnections) {
  const std::string big(400000, 'e');
  TestPeer peer;
  VexalInterface* session = loggedIn(peer, {slowly(big, 4, milliseconds(250))});
  Heard heard;
  auto leavesAnError = [](void* context, long long received, long long expected) {
    ERR_raise(ERR_LIB_SYS, ENOENT);
    return record(context, received, expected);
  };
  ASSERT_EQ(setProgressHandler(session, leavesAnError, &heard), 0);
  int code = -1;
  Text text(GetPending(session, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text.str().size(), big.size());
  EXPECT_TRUE(text.str() == big);
  EXPECT_GE(heard.calls.size(), 3u);
  logout(session);
}

// Stopped midway, the call ends and its connection closes; at the last
// report the answer is already whole: it stays the call's result and the
// connection carries on.
TEST(Progress, ANonZeroReturnStopsTheCallUnlessTheAnswerIsWhole) {
  struct Case {
    const char* name;
    long long stopFrom;  // 1: at the first report; the size: at the final one
    bool completes;
  } cases[] = {{"midway", 1, false}, {"at the final report", 400000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestPeer peer;
    std::vector<Reply> after = {loginOk(), http(200, "<p/>")};
    if (c.completes) after.erase(after.begin());  // no reconnect: no second login
    after.insert(after.begin(), slowly(std::string(400000, 'c'), 4, milliseconds(150)));
    VexalInterface* session = loggedIn(peer, after);
    Heard heard;
    heard.stopFrom = c.stopFrom;
    ASSERT_EQ(setProgressHandler(session, record, &heard), 0);
    int code = -1;
    Text text(GetDictionary(session, "tests", &code));
    // Not a word more once it said stop.
    ASSERT_FALSE(heard.calls.empty());
    EXPECT_GE(heard.calls.back().first, c.stopFrom);
    for (size_t i = 0; i + 1 < heard.calls.size(); ++i) EXPECT_LT(heard.calls[i].first, c.stopFrom);
    Text why(GetLastFailure(session));
    ASSERT_EQ(setProgressHandler(session, nullptr, nullptr), 0);
    if (c.completes) {
      EXPECT_EQ(code, 0);
      EXPECT_TRUE(text.str() == std::string(400000, 'c'));
      EXPECT_EQ(why.str(), "");
    } else {
      EXPECT_EQ(code, ERROR_ABORTED);
      EXPECT_TRUE(text.null());
      EXPECT_EQ(why.str(), kStoppedByHandler);
      Text none(GetPending(session, &code));
      EXPECT_EQ(code, ERROR_COMMUNICATION);
      EXPECT_EQ(peer.requests().size(), 2u);
      EXPECT_EQ(reconnect(session, &code), 0);
    }
    Text pending(GetPending(session, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pending.str(), "<p/>");
    EXPECT_EQ(peer.connections(), c.completes ? 1 : 2);
    logout(session);
  }
}

// A report whose download the handler stops is not written, and the
// download writes none of its lines.
TEST(Progress, AStoppedReportWritesNoFileAndNoLine) {
  TestPeer peer;
  // Stopped midway: a report whose last byte has come is the call's result.
  std::string whole =
      http(200, "%PDF-1.4 " + std::string(400000, 'r'), {{"Content-Type", "application/pdf"}})
          .records[0];
  Reply slow =
      tandrel::test::split(whole, {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4});
  slow.pause = milliseconds(150);
  VexalInterface* session = loggedIn(peer, {slow});
  Heard heard;
  heard.stopFrom = 1;
  ASSERT_EQ(setProgressHandler(session, record, &heard), 0);
  tandrel::test::TempDir dir;
  int code = -1;
  tandrel::test::Output output = tandrel::test::captureOutput(
      [&] { code = GetPrintResult(session, "7701", dir.directory().c_str()); });
  EXPECT_EQ(code, ERROR_ABORTED);
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_TRUE(tandrel::test::filesIn(dir.path()).empty());
  ASSERT_FALSE(heard.calls.empty());
  EXPECT_LT(heard.calls.back().first, 400009);
  EXPECT_EQ(heard.calls.back().second, 400009);
  logout(session);
}

TEST(Progress, ANullHandlerRemovesItAndANullSessionIsRefused) {
  TestPeer peer;
  VexalInterface* session = loggedIn(peer, {http(200, "<p/>")});
  Heard heard;
  ASSERT_EQ(setProgressHandler(session, record, &heard), 0);
  ASSERT_EQ(setProgressHandler(session, nullptr, &heard), 0);
  int code = -1;
  Text text(GetPending(session, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(heard.calls.empty());
  logout(session);
  EXPECT_EQ(setProgressHandler(nullptr, record, &heard), ERROR_INVALID_ARGUMENT);
  tandrel::test::CallerSession own;
  EXPECT_EQ(setProgressHandler(&own, record, &heard), 0);
}

}  // namespace
