// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Name lookups against a name server that never answers: each connect gives
// up after its limit with the designed line, and the lookups left running
// behind are bounded for the whole process, whatever the number of connects.
#include "net/resolver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "net/connection.h"
#include "session_fixture.h"
#include "silent_name_server.h"
#include "tandrel.h"

namespace tandrel {

// While set, every operator new on this thread fails: memory running out
// exactly where the resolver prepares a lookup thread.
thread_local bool allocationsFail = false;

namespace {

using Clock = std::chrono::steady_clock;

struct Attempt {
  int code = -1;
  std::string failure;
};

Attempt connectWithin(const std::string& host, int limitMs) {
  Attempt attempt;
  Connection* connection = nullptr;
  attempt.code =
      openConnection(Endpoint{{host}, {limitMs, 0}}, &connection, &attempt.failure);
  closeConnection(connection);
  return attempt;
}

// Waits (at most 10 s) for every lookup left behind to return.
bool lookupsEnded() {
  auto until = Clock::now() + std::chrono::seconds(10);
  while (lookupsInFlight() > 0 && Clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return lookupsInFlight() == 0;
}

// Takes every lookup slot with lookups of a silent name server's name that
// end about a second from now; whether they all still run.
bool everySlotTaken() {
  std::vector<std::thread> blockers;
  for (int i = 0; i < kMostLookupsInFlight; ++i) {
    blockers.emplace_back([] { resolve("silent.test", Deadline(100)); });
  }
  for (std::thread& blocker : blockers) blocker.join();
  return lookupsInFlight() == kMostLookupsInFlight;
}

TEST(Resolver, LookupsThatNeverEndAreBoundedForTheProcess) {
  test::SilentNameServer nameServer;
  const int threadsBefore = test::threadsAlive();
  constexpr int kConnects = 12;
  constexpr int kLimitMs = 300;
  std::vector<Attempt> attempts(kConnects);
  int threadsAfter = 0;
  test::Output output = test::captureOutput([&] {
    std::vector<std::thread> callers;
    for (Attempt& attempt : attempts) {
      callers.emplace_back([&attempt] { attempt = connectWithin("silent.test", kLimitMs); });
    }
    for (std::thread& caller : callers) caller.join();
    threadsAfter = test::threadsAlive();
  });
  // Those that got a slot and those that did not fail alike.
  for (const Attempt& attempt : attempts) {
    EXPECT_EQ(attempt.code, ERROR_CONNECT);
    EXPECT_EQ(attempt.failure, "cannot resolve host silent.test: no answer within the connect limit");
  }
  std::string lines;
  for (int i = 0; i < kConnects; ++i) lines += "Cannot resolve host: silent.test\n.";
  EXPECT_EQ(output.err, lines);
  EXPECT_EQ(output.out, "");
  // Every connect has returned; only the bounded lookups still run.
  EXPECT_LE(lookupsInFlight(), kMostLookupsInFlight);
  EXPECT_LE(threadsAfter - threadsBefore, kMostLookupsInFlight);
  // A lookup asks for IPv4 and IPv6 addresses: at most two questions each.
  EXPECT_GE(nameServer.questions(), 1);
  EXPECT_LE(nameServer.questions(), 2 * kMostLookupsInFlight);

  // Once the name server's silence has run its course, the slots are free
  // again: a name the hosts file knows connects as usual.
  ASSERT_TRUE(lookupsEnded());
  test::TestPeer peer;
  Attempt later = connectWithin("localhost", kLimitMs * 10);
  EXPECT_EQ(later.code, 0) << later.failure;
}

// A slot freed while others wait goes to one of them within its limit.
TEST(Resolver, AConnectWaitsForAFreedSlotWithinItsLimit) {
  test::SilentNameServer nameServer;
  ASSERT_TRUE(everySlotTaken());
  test::TestPeer peer;
  Attempt waiting;
  test::Output output = test::captureOutput([&] { waiting = connectWithin("localhost", 10000); });
  EXPECT_EQ(waiting.code, 0) << waiting.failure;
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_TRUE(lookupsEnded());
}

// Address literals ask no name server: with every slot taken by lookups that
// will not end for a while, they still connect at once, without a thread.
TEST(Resolver, AddressLiteralsNeedNoSlot) {
  test::SilentNameServer nameServer;
  ASSERT_TRUE(everySlotTaken());
  const int questions = nameServer.questions();
  for (const char* literal : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(literal);
    const Lookup lookup = resolve(literal, Deadline(50));
    EXPECT_FALSE(lookup.timedOut);
    ASSERT_EQ(lookup.status, 0);
    ASSERT_EQ(lookup.addresses.size(), 1u);
    EXPECT_EQ(lookup.addresses[0].text(), literal);
  }
  test::TestPeer peer(test::Identity::TestHosts, 443, "127.0.0.2");
  Attempt attempt;
  test::Output output = test::captureOutput([&] { attempt = connectWithin("127.0.0.2", 1000); });
  EXPECT_EQ(attempt.code, 0) << attempt.failure;
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_EQ(nameServer.questions(), questions);
  EXPECT_TRUE(lookupsEnded());
}

// The lookup slots are the process's: a call that fails for lack of memory
// after taking one gives it back, or four such failures would leave every
// later lookup of a name waiting out its limit.
TEST(Resolver, MemoryRunningOutGivesTheSlotBack) {
  ASSERT_EQ(lookupsInFlight(), 0);
  bool threw = false;
  allocationsFail = true;
  try {
    resolve("memory.test", Deadline(1000));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  allocationsFail = false;
  EXPECT_TRUE(threw);
  EXPECT_EQ(lookupsInFlight(), 0);
}

}  // namespace
}  // namespace tandrel

// Every allocation of this test program goes through here, so that
// allocationsFail can make them fail.
void* operator new(std::size_t size) {
  if (tandrel::allocationsFail) throw std::bad_alloc();
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
