// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Long use of the library as a laboratory's program does it for months
// without a restart: many login/logout cycles, many requests on one session,
// and a pool session running through refill cycles. Resident memory must stay
// flat and no descriptor may be left open.
//
// The scripted peer runs in a process of its own here: it records every
// request and keeps a thread per connection until it ends, and that
// bookkeeping must not count in the figures of the process being measured.
//
// The figures are printed so that they can be reported. The request count of
// the long soak can be lowered with TANDREL_SOAK_REQUESTS for slow (sanitized)
// builds; the full run is the default.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include "pool/pool_fixture.h"
#include "session/private_vexal.h"
#include "session_fixture.h"
#include "tandrel.h"

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in a quarantine (256 MB by default) to
// catch uses after free; while it fills, resident size rises however flat the
// library is. A small quarantine fills during the warm-up, so the growth
// measured after it is the program's own. Use-after-free detection stays on.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}
#endif

namespace tandrel::test {
namespace {

// Resident growth allowed over a soak, measured after a warm-up. A leak of a
// single 1 KB allocation per cycle or request would exceed it (1,000 cycles,
// 100,000 requests); allocator noise (arena trimming, page rounding) stays
// well below.
constexpr long kMaxGrowthKb = 2 * 1024;

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

int openDescriptors() {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)entry;
    ++count;
  }
  return count;
}

struct Figures {
  long rssKb;
  int fds;
};
Figures measure() { return {residentKb(), openDescriptors()}; }

void report(const std::string& what, const Figures& before, const Figures& after,
            std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << what << ": RSS " << before.rssKb << " kB -> " << after.rssKb << " kB ("
            << (after.rssKb - before.rssKb) << " kB), descriptors " << before.fds << " -> "
            << after.fds << ", " << seconds << " s\n";
}

void expectFlat(const Figures& before, const Figures& after) {
  EXPECT_LT(after.rssKb - before.rssKb, kMaxGrowthKb);
  EXPECT_EQ(after.fds, before.fds);
}

// The service played by a TestPeer in a child process, answering the exact
// requests of a session of kLogin: login, logout, pending work and free order
// numbers, which it counts up so that no number is handed out twice. Any
// other request gets 400, which fails the call that sent it.
class ServiceProcess {
 public:
  ServiceProcess() {
    int stop[2], ready[2];
    if (pipe2(stop, O_CLOEXEC) != 0 || pipe2(ready, O_CLOEXEC) != 0) std::abort();
    pid_ = fork();
    if (pid_ < 0) std::abort();
    if (pid_ == 0) {
      close(stop[1]);
      close(ready[0]);
      {
        TestPeer peer;
        long long next = 1000000000;
        peer.handle([&next](const Received& r) {
          if (r.bytes == loginRequest()) return loginOk();
          if (r.bytes == kLogoutRequest) return logoutOk();
          if (r.bytes == getRequest("/plugins/index.php?act=pending")) return http(200, kPending);
          for (int n : {1, 500}) {
            if (r.bytes ==
                getRequest("/plugins/index.php?act=free-orders&n=" + std::to_string(n))) {
              std::vector<std::string> numbers = numbersFrom(next, n);
              next += n;
              return http(200, freeOrdersAnswer(numbers));
            }
          }
          return http(400);
        });
        if (write(ready[1], "r", 1) != 1) _exit(2);
        char c;
        while (read(stop[0], &c, 1) < 0 && errno == EINTR) {
        }
      }
      _exit(0);
    }
    close(stop[0]);
    close(ready[1]);
    stop_ = stop[1];
    char c;
    ready_ = read(ready[0], &c, 1) == 1;
    close(ready[0]);
  }

  ~ServiceProcess() {
    close(stop_);
    int status = 0;
    waitpid(pid_, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "peer process status " << status;
  }

  bool ready() const { return ready_; }

  static inline const std::string kPending = "<pending><order orderno=\"1000000001\"/></pending>";

 private:
  pid_t pid_ = -1;
  int stop_ = -1;
  bool ready_ = false;
};

int envCount(const char* name, int fallback) {
  const char* value = std::getenv(name);
  return value && *value ? std::atoi(value) : fallback;
}

TEST(Soak, LoginLogoutCycles) {
  ServiceProcess service;
  ASSERT_TRUE(service.ready());
  auto cycle = [] {
    int code = -1;
    VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
    EXPECT_EQ(code, 0);
    logout(session);
    return code == 0;
  };
  for (int i = 0; i < 300; ++i) ASSERT_TRUE(cycle());  // warm-up: caches, arenas, quarantine
  const Figures before = measure();
  const auto start = std::chrono::steady_clock::now();
  constexpr int kCycles = 1000;
  for (int i = 0; i < kCycles; ++i) ASSERT_TRUE(cycle()) << "cycle " << i;
  const Figures after = measure();
  report(std::to_string(kCycles) + " login/logout cycles", before, after, start);
  expectFlat(before, after);
}

TEST(Soak, RequestsOnOneSession) {
  ServiceProcess service;
  ASSERT_TRUE(service.ready());
  int code = -1;
  VexalInterface* session = login(kLogin.c_str(), kPassword.c_str(), &code);
  ASSERT_EQ(code, 0);
  auto request = [session] {
    int code = -1;
    char* text = GetPending(session, &code);
    const bool ok = code == 0 && text != nullptr && text == ServiceProcess::kPending;
    FreeString(text);
    return ok;
  };
  for (int i = 0; i < 20000; ++i) ASSERT_TRUE(request());  // warm-up
  const Figures before = measure();
  const auto start = std::chrono::steady_clock::now();
  const int requests = envCount("TANDREL_SOAK_REQUESTS", 100000);
  for (int i = 0; i < requests; ++i) ASSERT_TRUE(request()) << "request " << i;
  const Figures after = measure();
  report(std::to_string(requests) + " requests on one session", before, after, start);
  expectFlat(before, after);
  logout(session);
}

class PoolSoak : public PoolTest {};

// The refill thread runs every 10 seconds; each cycle finds the pool emptied
// by the takes since the last one and stocks it again. A few takes beyond
// the stock each time come from the service directly.
TEST_F(PoolSoak, RefillCyclesWithTakesBetween) {
  ServiceProcess service;
  ASSERT_TRUE(service.ready());
  constexpr unsigned kCycles = 4;
  constexpr int kTakesPerCycle = 510;  // the 500 stocked, then 10 from the service
  const Figures before = measure();
  const auto start = std::chrono::steady_clock::now();
  std::set<std::string> numbers;
  Figures running{};
  {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_EQ(code, 0);
    for (unsigned cycle = 1; cycle <= kCycles; ++cycle) {
      ASSERT_TRUE(waitForCycles(session, cycle)) << "cycle " << cycle;
      for (int i = 0; i < kTakesPerCycle; ++i) {
        char* number = session.GetNextOrder(&code);
        ASSERT_EQ(code, 0);
        ASSERT_NE(number, nullptr);
        EXPECT_EQ(std::string(number).size(), 10u);
        numbers.insert(number);
        session.ReleaseString(number);
      }
      if (cycle == 1) running = measure();
    }
    const Figures last = measure();
    EXPECT_EQ(last.fds, running.fds) << "descriptors while the pool runs";
    report("pool session, cycles 1 -> " + std::to_string(kCycles), running, last, start);
    EXPECT_GE(session.sessionData().refillCycles, kCycles);
  }
  const Figures after = measure();
  report("pool session, whole life", before, after, start);
  EXPECT_EQ(numbers.size(), size_t{kCycles} * kTakesPerCycle) << "a number was handed out twice";
  EXPECT_EQ(after.fds, before.fds);
}

}  // namespace
}  // namespace tandrel::test
