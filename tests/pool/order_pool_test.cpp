// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The local order pool: the refill thread's traffic and output, what it
// stores, GetNextOrder's two paths, and how the pool stops.
#include <condition_variable>
#include <mutex>

#include "pool/pool_table.h"
#include "pool/refill.h"
#include "pool_fixture.h"
#include "session/private_vexal.h"

namespace tandrel::test {
namespace {

const std::string kStopLines = "Start waiting...\nEnd waiting...\nThread terminated!\n";
const std::string kFree500 = "/plugins/index.php?act=free-orders&n=500";

// A service whose free-orders answer is `answer`; everything else succeeds.
Handler service(std::string answer) {
  return [answer](const Received& r) {
    if (isLogin(r)) return loginOk();
    if (asksFor(r, 500)) return http(200, answer);
    return logoutOk();
  };
}

TEST_F(PoolTest, FirstCycleFetches500ThroughItsOwnSessionAndStoresThem) {
  TestPeer peer;
  std::vector<std::string> numbers = numbersFrom(2612160000, 500);
  peer.handle(service(freeOrdersAnswer(numbers)));
  Output output = poolSessionThroughOneCycle();
  EXPECT_EQ(output.err, "Create thread!\nNumber of folders 0\n" + kStopLines);
  EXPECT_EQ(output.out, "Try to get 500 foldernos\n");
  EXPECT_EQ(stored(), numbers);

  peer.waitForQuiet();
  std::vector<Received> got = peer.received();
  ASSERT_EQ(got.size(), 5u);
  // The caller's connection carries only its login and logout; the refill
  // used a connection and a login of its own.
  std::vector<std::pair<int, std::string>> expected = {
      {0, loginRequest()}, {1, loginRequest()}, {1, getRequest(kFree500)},
      {1, kLogoutRequest}, {0, kLogoutRequest}};
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].connection, expected[i].first);
    EXPECT_EQ(got[i].bytes, expected[i].second);
  }
}

TEST_F(PoolTest, RefillsBelowAHundredOnly) {
  struct Case {
    int stocked;
    bool refills;
  } cases[] = {{99, true}, {100, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stocked);
    TearDown();
    SetUp();
    std::vector<std::string> initial = numbersFrom(1000000000, c.stocked);
    stock(initial);
    TestPeer peer;
    std::vector<std::string> fetched = numbersFrom(2000000000, 500);
    peer.handle(service(freeOrdersAnswer(fetched)));
    Output output = poolSessionThroughOneCycle();
    EXPECT_EQ(output.err, "Create thread!\nNumber of folders " + std::to_string(c.stocked) +
                              "\n" + kStopLines);
    EXPECT_EQ(output.out, c.refills ? "Try to get 500 foldernos\n" : "");
    std::vector<std::string> expected = initial;
    if (c.refills) expected.insert(expected.end(), fetched.begin(), fetched.end());
    EXPECT_EQ(stored(), expected);
    peer.waitForQuiet();
    EXPECT_EQ(peer.connections(), c.refills ? 2 : 1);
  }
}

TEST(OrderNumbersIn, TakesTenCharactersAfterEachTag) {
  struct Case {
    const char* answer;
    std::vector<std::string> numbers;
  } cases[] = {
      {"", {}},
      {"<none/>", {}},
      {"<orderno>123456789", {}},                 // nine characters to the end
      {"<orderno>1234567890", {"1234567890"}},    // exactly ten
      {"<orderno>1234567890</orderno><orderno>123456789", {"1234567890"}},
      {"<orderno>1111111111<orderno>1111111111", {"1111111111", "1111111111"}},
      // The search resumes right after a tag, not after its number.
      {"<orderno><orderno>1234567890", {"<orderno>1", "1234567890"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    std::vector<std::string> got;
    for (std::string_view n : orderNumbersIn(c.answer)) got.emplace_back(n);
    EXPECT_EQ(got, c.numbers);
  }
}

// Many pool sessions on one file compact it once a cycle between them, as a
// single session does, not once each.
TEST(CompactionDue, OncePerCycleForEachFileInTheProcess) {
  using std::chrono::milliseconds;
  const auto start = std::chrono::steady_clock::now();
  const milliseconds cycle(10000);
  struct Case {
    const char* file;
    int atMs;
    bool due;
  } cases[] = {
      {"/compaction/a.db", 0, true},       // the first session's first cycle
      {"/compaction/a.db", 1000, false},   // another session, same cycle
      {"/compaction/b.db", 1000, true},    // another file
      {"/compaction/a.db", 8999, false},   // just short of nine tenths
      {"/compaction/a.db", 9000, true},    // one session's next cycle, early
      {"/compaction/a.db", 9001, false},
      {"/compaction/b.db", 20000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.atMs) + " ms");
    EXPECT_EQ(compactionDue(c.file, start + milliseconds(c.atMs), cycle), c.due);
  }
}

TEST_F(PoolTest, RepeatedAndAlreadyStoredNumbersAreStoredOnce) {
  stock({"2612160001"});
  TestPeer peer;
  peer.handle(service("<orderno>2612160001<orderno>2612160002<orderno>2612160002"
                      "<orderno>2612160003<orderno>26121600"));
  poolSessionThroughOneCycle();
  EXPECT_EQ(stored(), (std::vector<std::string>{"2612160001", "2612160002", "2612160003"}));
}

TEST_F(PoolTest, NextOrderTakesTheLowestStoredNumberWithoutTraffic) {
  stock(numbersFrom(3000000000, 150));
  TestPeer peer;
  peer.handle(service(""));
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_TRUE(waitForCycles(session, 1));
    Text first(session.GetNextOrder(&code));
    EXPECT_EQ(code, 0);
    Text second(session.GetNextOrder(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(first.str(), "3000000000");
    EXPECT_EQ(second.str(), "3000000001");
  });
  EXPECT_EQ(output.out, "");
  EXPECT_EQ(stored(), numbersFrom(3000000002, 148));
  peer.waitForQuiet();
  EXPECT_EQ(peer.requests(), (std::vector<std::string>{loginRequest(), kLogoutRequest}));
}

TEST_F(PoolTest, EmptyPoolFallsBackToOneNumberFromTheService) {
  TestPeer peer;
  peer.handle([](const Received& r) {
    if (isLogin(r)) return loginOk();
    if (asksFor(r, 1)) return http(200, "<orderno>7777777777</orderno>");
    if (asksFor(r, 500)) return http(200, "<empty/>");  // the service has none to spare
    return logoutOk();
  });
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_TRUE(waitForCycles(session, 1));
    Text number(session.GetNextOrder(&code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(number.str(), "7777777777");
  });
  EXPECT_EQ(output.out, "Try to get 500 foldernos\nTry to get 1 foldernos\n");
  EXPECT_EQ(stored(), std::vector<std::string>{});  // a fallback number is not stored
  std::vector<Received> got = peer.received();
  ASSERT_EQ(got.size(), 6u);
  EXPECT_EQ(got[4].connection, 0);  // on the caller's own session
  EXPECT_EQ(got[4].bytes, getRequest("/plugins/index.php?act=free-orders&n=1"));
}

TEST_F(PoolTest, SessionWithoutPoolNeverTouchesThePoolFile) {
  TestPeer peer;
  peer.handle([](const Received& r) {
    if (isLogin(r)) return loginOk();
    if (asksFor(r, 1)) return http(200, "<orderno>7777777777</orderno>");
    return logoutOk();
  });
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, false);
    Text number(session.GetNextOrder(&code));
    EXPECT_EQ(number.str(), "7777777777");
  });
  EXPECT_FALSE(poolFileExists());
  EXPECT_EQ(output.err, "");  // no pool lines, no stop lines
  EXPECT_EQ(output.out, "Try to get 1 foldernos\n");
}

TEST_F(PoolTest, FailedLoginStartsNoPool) {
  TestPeer peer;
  peer.script({http(200, "<form/>", {{"Content-Type", "text/html"}}), logoutOk()});
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    EXPECT_EQ(code, ERROR_LOGIN);
  });
  EXPECT_FALSE(poolFileExists());
  EXPECT_EQ(output.err, "");
}

TEST_F(PoolTest, UnopenablePoolFileLeavesAWorkingSessionWithoutPool) {
  std::filesystem::create_directory(dir_ / "orders.db");  // a directory cannot be opened
  TestPeer peer;
  peer.handle(service(""));
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    EXPECT_EQ(code, 0);
  });
  EXPECT_EQ(output.err, "Create thread!\n");
}

TEST_F(PoolTest, RefillWhoseLoginFailsAsksForNothingAndKeepsRunning) {
  TestPeer peer;
  peer.handle([](const Received& r) {
    if (isLogin(r)) {
      return r.connection == 0 ? loginOk() : http(200, "<form/>", {{"Content-Type", "text/html"}});
    }
    return logoutOk();
  });
  Output output = captureOutput([&] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    // A spurious wake-up must not end the thread: only the stop does.
    ASSERT_TRUE(waitForCycles(session, 1));
    session.sessionData().wakeUp.notify_all();
    ASSERT_TRUE(waitForCycles(session, 2));
  });
  EXPECT_EQ(output.err, "Create thread!\nNumber of folders 0\nNumber of folders 0\n" + kStopLines);
  EXPECT_EQ(output.out, "");
  peer.waitForQuiet();
  for (const std::string& request : peer.requests()) {
    EXPECT_EQ(request.find("free-orders"), std::string::npos);
  }
}

TEST_F(PoolTest, StopDuringARefillWaitsForIt) {
  TestPeer peer;
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::vector<std::string> numbers = numbersFrom(4000000000, 500);
  peer.handle([&](const Received& r) {
    if (isLogin(r)) return loginOk();
    if (asksFor(r, 500)) {
      std::unique_lock<std::mutex> lock(mutex);
      released.wait(lock, [&] { return release; });
      return http(200, freeOrdersAnswer(numbers));
    }
    return logoutOk();
  });
  Output output = captureOutput([&] {
    int code = -1;
    auto session = std::make_unique<PrivateVexal>(kLogin, kPassword, &code, true);
    ASSERT_TRUE(peer.waitForRequests(3, std::chrono::seconds(10)));  // the refill is under way
    std::thread ender([&] { session.reset(); });
    // The stop waits for the refill, so the caller's logout cannot go out yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(peer.requests().size(), 3u);
    {
      std::lock_guard<std::mutex> lock(mutex);
      release = true;
    }
    released.notify_all();
    ender.join();
  });
  // The refill stored its numbers and logged its temporary session out
  // before the caller's session logged out.
  std::vector<Received> got = peer.received();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[3].connection, 1);
  EXPECT_EQ(got[3].bytes, kLogoutRequest);
  EXPECT_EQ(got[4].connection, 0);
  EXPECT_EQ(got[4].bytes, kLogoutRequest);
  EXPECT_EQ(stored(), numbers);
  EXPECT_EQ(output.err, "Create thread!\nNumber of folders 0\n" + kStopLines);
}

}  // namespace
}  // namespace tandrel::test
