// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// One session, many threads: their calls take turns on the session's one
// connection, so none crashes and every answer is the one to its own
// request; cancelCall() needs no turn and stops the call that holds it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.h"
#include "tandrel.h"

namespace tandrel::test {
namespace {

// The text between `open` and the next `close` in `text`.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  size_t at = text.find(open);
  if (at == std::string::npos) return "";
  at += open.size();
  return text.substr(at, text.find(close, at) - at);
}

// Answers each request with what it asked for, so that an answer that went
// to the wrong call shows.
Reply echo(const Received& r) {
  if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
  if (r.bytes.rfind("GET /logout.php", 0) == 0) return logoutOk();
  if (r.bytes.find("act=request-result") != std::string::npos) {
    return http(200, "results of " + between(r.bytes, "<orderno>", "</orderno>"));
  }
  if (r.bytes.find("act=request-delete") != std::string::npos) {
    // Every fifth refused, as an unknown order is.
    std::string number = between(r.bytes, "orderno=\"", "\"");
    return http(number.back() == '5' ? 404 : 200, "deleted " + number);
  }
  if (r.bytes.find("act=get-catalog") != std::string::npos) {
    return http(200, "catalogue " + between(r.bytes, "catalog=", " HTTP/1.1"));
  }
  return http(200, "pending");
}

TEST(SharedSession, EightThreadsTwoThousandMixedCallsEachGetTheirOwnAnswer) {
  TestPeer peer;
  peer.handle(echo);
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);

  constexpr int kThreads = 8;
  constexpr int kCallsEach = 250;
  const char* const catalogues[] = {"bio", "tests", "containertypes", "panels"};
  std::atomic<int> wrong{0};
  std::vector<std::string> firstWrong(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCallsEach; ++i) {
        const std::string number = std::to_string(2600000000LL + t * 10000 + i);
        int callCode = -1;
        std::string got, expected;
        int wantCode = 0;
        switch (i % 4) {
          case 0: {
            Text text(GetResults(session, number.c_str(), &callCode));
            got = text.str();
            expected = "results of " + number;
            break;
          }
          case 1: {
            Text text(DeleteOrder(session, number.c_str(), &callCode));
            got = text.str();
            const bool refused = number.back() == '5';
            expected = refused ? "<null>" : "deleted " + number;
            wantCode = refused ? ERROR_COMMUNICATION : 0;
            break;
          }
          case 2: {
            const char* name = catalogues[(t + i) % 4];
            Text text(GetDictionary(session, name, &callCode));
            got = text.str();
            expected = std::string("catalogue ") + name;
            break;
          }
          case 3: {
            Text text(GetPending(session, &callCode));
            got = text.str();
            expected = "pending";
            // Asked between other threads' calls: some call's status, and
            // never a torn one.
            const int status = GetLastStatus(session);
            if (status != 200 && status != 404) got += " then status " + std::to_string(status);
            Text failure(GetLastFailure(session));
            break;
          }
        }
        if (got != expected || callCode != wantCode) {
          ++wrong;
          if (firstWrong[t].empty()) {
            firstWrong[t] = expected + " (" + std::to_string(wantCode) + ") got " + got + " (" +
                            std::to_string(callCode) + ")";
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  logout(session);

  EXPECT_EQ(wrong, 0);
  for (const std::string& first : firstWrong) EXPECT_EQ(first, "");
  peer.waitForQuiet();
  // One connection carried them all, one request after the other.
  EXPECT_EQ(peer.connections(), 1);
  EXPECT_EQ(peer.received().size(), 2u + kThreads * kCallsEach);
}

// While one thread's call waits for a slow answer and others wait their
// turn, cancelCall() from yet another thread stops the call in progress at
// once; the waiting calls then run as usual (after a reconnect, as any call
// after a cancel needs).
TEST(SharedSession, CancelStopsTheCallInProgressWithoutWaitingItsTurn) {
  TestPeer peer;
  std::atomic<bool> slowSeen{false};
  peer.handle([&](const Received& r) {
    if (r.bytes.find("act=pending") != std::string::npos && !slowSeen.exchange(true)) {
      return silent();
    }
    return echo(r);
  });
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);

  int slowCode = -1;
  std::thread slow([&] { Text text(GetPending(session, &slowCode)); });
  ASSERT_TRUE(peer.waitForRequests(2, std::chrono::seconds(30)));
  int waitingCode = -1;
  std::string waitingGot;
  std::thread waiting([&] {
    int reconnected = -1;
    reconnect(session, &reconnected);
    Text text(GetResults(session, "2612160001", &waitingCode));
    waitingGot = text.str();
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(cancelCall(session), 0);
  slow.join();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(10));
  waiting.join();
  logout(session);
  EXPECT_EQ(slowCode, ERROR_ABORTED);
  EXPECT_EQ(waitingCode, 0);
  EXPECT_EQ(waitingGot, "results of 2612160001");
}

}  // namespace
}  // namespace tandrel::test
