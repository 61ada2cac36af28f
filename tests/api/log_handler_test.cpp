// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// setLogHandler(): every line the library writes goes to the program's
// handler instead of the console, with one debug line per exchange, and
// never a secret.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <thread>
#include <utility>
#include <vector>

#include "session_fixture.h"
#include "tandrel.h"

namespace {

using tandrel::test::getRequest;
using tandrel::test::http;
using tandrel::test::kCookie;
using tandrel::test::loginOk;
using tandrel::test::loginRequest;
using tandrel::test::logoutOk;
using tandrel::test::postRequest;
using tandrel::test::TestPeer;
using tandrel::test::Text;

using Line = std::pair<int, std::string>;

// Context for keep(): the mutex guards lines because the library may call the handler from several
// threads at once, as the last test does with three.
struct Lines {
  std::mutex mutex;
  std::vector<Line> lines;
};

// The handler given to setLogHandler(): context is the Lines passed beside it, and each call
// appends its level and text as one pair under the lock. In the expectations below, level 2 is the
// line that otherwise reaches standard output and level 3 a debug line.
void keep(void* context, int level, const char* line) {
  auto* kept = static_cast<Lines*>(context);
  std::lock_guard<std::mutex> lock(kept->mutex);
  kept->lines.emplace_back(level, line);
}

// The milliseconds of a debug line vary from run to run; the rest does not.
std::vector<Line> withoutTimes(std::vector<Line> lines) {
  // Static, so the pattern is compiled once; ", 12 ms, " becomes ", T ms, ", which is what debug()
  // writes.
  static const std::regex kTime(", [0-9]+ ms, ");
  for (Line& line : lines) line.second = std::regex_replace(line.second, kTime, ", T ms, ");
  return lines;
}

// Builds an expected debug line: debug("GET /logout.php", "200", 50, 80, false) gives "GET
// /logout.php -> 200, 50 bytes out, 80 bytes in, T ms, localhost:443, open connection"; opened
// selects "new connection" instead.
std::string debug(const std::string& request, const std::string& status, size_t out, size_t in,
                  bool opened) {
  return request + " -> " + status + ", " + std::to_string(out) + " bytes out, " +
         std::to_string(in) + " bytes in, T ms, localhost:443, " +
         (opened ? "new connection" : "open connection");
}

TEST(LogHandler, TakesEveryLineAndOneDebugLinePerExchange) {
  TestPeer peer;
  const tandrel::test::Reply orders = http(200, "<orderno>2612160001</orderno>");
  const tandrel::test::Reply added = http(200, "<ok/>");
  peer.script({loginOk(), orders, added, logoutOk()});
  Lines kept;
  // Installed before the capture starts, so every line the calls write should reach keep() and the
  // captured console should stay empty.
  ASSERT_EQ(setLogHandler(keep, &kept), 0);
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    int code = -1;
    VexalInterface* session = login("lab01", "secret", &code);
    ASSERT_EQ(code, 0);
    Text numbers(GetFreeOrders(session, 3, &code));
    Text answer(CreateOrder(session, "<o/>", &code));
    logout(session);
  });
  // Cleared before the checks, since kept lives on this stack and later tests expect the console
  // back.
  ASSERT_EQ(setLogHandler(nullptr, nullptr), 0);
  EXPECT_EQ(output.out + output.err, "");
  const std::string target = "/plugins/index.php?act=request-add";
  // Only the login opens a connection (true); later exchanges reuse it. The level-1 line is a
  // request head that stops where the cookie value would begin, and the loop below checks that no
  // line holds the cookie or the password.
  const std::vector<Line> expected = {
      {3, debug("POST /login.php", "302", loginRequest().size(), loginOk().records[0].size(),
                true)},
      {2, "Try to get 3 foldernos"},
      {3, debug("GET /plugins/index.php?act=free-orders&n=3", "200",
                getRequest("/plugins/index.php?act=free-orders&n=3").size(),
                orders.records[0].size(), false)},
      {1, "POST " + target + " HTTP/1.1\r\nHost: localhost\r\nCookie: PHPSESSID="},
      {3, debug("POST " + target, "200", postRequest(target, "<o/>").size(),
                added.records[0].size(), false)},
      {3, debug("GET /logout.php", "200", tandrel::test::kLogoutRequest.size(),
                logoutOk().records[0].size(), false)},
  };
  EXPECT_EQ(withoutTimes(kept.lines), expected);
  for (const Line& line : kept.lines) {
    EXPECT_EQ(line.second.find("secret"), std::string::npos) << line.second;
    EXPECT_EQ(line.second.find(kCookie), std::string::npos) << line.second;
  }
}

TEST(LogHandler, ConnectionLinesAndFailuresGoThereToo) {
  TestPeer peer;
  // The pending answer is cut after 20 bytes, so its debug line reads "answer unreadable" with 20
  // bytes in.
  peer.script({loginOk(), tandrel::test::cutAfter(http(200, "<p/>"), 20),
               tandrel::test::logoutOk()});
  Lines kept;
  ASSERT_EQ(setLogHandler(keep, &kept), 0);
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    // Port 1 refuses the connection: that login yields only the level-1 "Connect failed" line and
    // no debug line.
    ASSERT_EQ(setServiceHost("localhost:1"), 0);
    int code = -1;
    VexalInterface* refused = login("lab01", "secret", &code);
    EXPECT_EQ(code, ERROR_CONNECT);
    logout(refused);
    ASSERT_EQ(setServiceHost("localhost"), 0);
    VexalInterface* session = login("lab01", "secret", &code);
    Text pending(GetPending(session, &code));
    EXPECT_EQ(code, ERROR_COMMUNICATION);
    logout(session);
  });
  ASSERT_EQ(setLogHandler(nullptr, nullptr), 0);
  EXPECT_EQ(output.out + output.err, "");
  // Unlike the first test, the logout's line expects a new connection, since the cut exchange left
  // none open.
  const std::vector<Line> expected = {
      {1, "Connect failed: 111 Connection refused."},
      {3, debug("POST /login.php", "302", loginRequest().size(), loginOk().records[0].size(),
                true)},
      {3, debug("GET /plugins/index.php?act=pending", "answer unreadable",
                getRequest("/plugins/index.php?act=pending").size(), 20, false)},
      // The session still lives on the service: the logout ends it there.
      {3, debug("GET /logout.php", "200", tandrel::test::kLogoutRequest.size(),
                tandrel::test::logoutOk().records[0].size(), true)},
  };
  EXPECT_EQ(withoutTimes(kept.lines), expected);
}

TEST(LogHandler, NullRestoresTheConsoleAndDebugLinesStayOffIt) {
  TestPeer peer;
  peer.script({loginOk(), http(200, "<orderno>2612160001</orderno>"), logoutOk()});
  Lines kept;
  ASSERT_EQ(setLogHandler(keep, &kept), 0);
  // Set and cleared at once: clearing must stop delivery entirely, so kept stays empty.
  ASSERT_EQ(setLogHandler(nullptr, nullptr), 0);
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    int code = -1;
    VexalInterface* session = login("lab01", "secret", &code);
    Text number(GetFreeOrders(session, 1, &code));
    logout(session);
  });
  EXPECT_TRUE(kept.lines.empty());
  // Without a handler only the level-2 line reaches the console; the debug lines seen above go
  // nowhere.
  EXPECT_EQ(output.out, "Try to get 1 foldernos\n");
  EXPECT_EQ(output.err, "");
}

// Lines from several threads at once, and handlers replaced meanwhile: each
// line reaches exactly one handler, whole, and none reaches a handler after
// setLogHandler() replaced it (run under ThreadSanitizer).
TEST(LogHandler, SafeFromAnyThreadWhileItIsReplaced) {
  TestPeer peer;
  // Answers by the request's first bytes: logins get loginOk() and everything else a 200, so any
  // number of calls from any thread is answered.
  peer.handle([](const tandrel::test::Received& r) {
    return r.bytes.rfind("POST /login.php", 0) == 0 ? loginOk() : http(200, "<p/>");
  });
  Lines first, second;
  ASSERT_EQ(setLogHandler(keep, &first), 0);
  constexpr int kThreads = 3, kCalls = 40;
  // Counts the callers still working; the loop below keeps swapping handlers until it reaches
  // zero.
  std::atomic<int> running{kThreads};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&] {
      int code = -1;
      VexalInterface* session = login("lab01", "secret", &code);
      for (int i = 0; i < kCalls; ++i) Text number(GetFreeOrders(session, 1, &code));
      logout(session);
      --running;
    });
  }
  auto count = [](Lines& kept) {
    std::lock_guard<std::mutex> lock(kept.mutex);
    return kept.lines.size();
  };
  for (int swap = 0; running > 0; ++swap) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // Even swaps install second and odd ones first; replaced is always the other one, which must
    // stay silent from here on.
    setLogHandler(keep, swap % 2 == 0 ? &second : &first);
    // The handler just replaced hears nothing more.
    Lines& replaced = swap % 2 == 0 ? first : second;
    // Counted under the same mutex keep() uses; after 1 ms the replaced handler's count must be
    // unchanged.
    size_t before = count(replaced);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(count(replaced), before);
  }
  for (std::thread& caller : callers) caller.join();
  ASSERT_EQ(setLogHandler(nullptr, nullptr), 0);
  // Counts the level-2 lines across both handlers: 3 threads times 40 calls must give exactly 120,
  // so no line was lost or delivered twice.
  size_t foldernos = 0;
  for (Lines* kept : {&first, &second}) {
    for (const Line& line : kept->lines) {
      if (line.first == 2) {
        // Each line must arrive whole, with its text neither split nor mixed with another
        // thread's.
        EXPECT_EQ(line.second, "Try to get 1 foldernos");
        ++foldernos;
      }
    }
  }
  EXPECT_EQ(foldernos, static_cast<size_t>(kThreads * kCalls));
}

}  // namespace
