// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A calling program may run a signal handler installed without SA_RESTART
// and an interval timer (GUI toolkits and timers do): every system call of
// the library may then be interrupted. None of that may end a wait early,
// fail a call or, worst of all, leave an answer unread for the next call to
// take as its own. A timer fires every millisecond through a slow connect, a
// slow handshake and slow answers; every result must be the right one.
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel {
namespace {

using std::chrono::milliseconds;
using test::http;
using test::kLogin;
using test::kPassword;
using test::loginOk;
using test::loginRequest;
using test::postRequest;
using test::Reply;
using test::TestPeer;
using test::Text;

std::atomic<long> signalsCaught{0};

void countSignal(int) { signalsCaught.fetch_add(1, std::memory_order_relaxed); }

// SIGALRM every millisecond at the thread that creates the storm (the one
// that calls the library), with a handler that does not restart calls. A
// process-wide timer would let the kernel pick any thread, most often an
// idle one of the peer's.
class SignalStorm {
 public:
  SignalStorm() {
    struct sigaction action {};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigaction(SIGALRM, &action, &previous_);
    sigevent toThisThread{};
    toThisThread.sigev_notify = SIGEV_THREAD_ID;
    toThisThread.sigev_signo = SIGALRM;
    toThisThread._sigev_un._tid = static_cast<pid_t>(syscall(SYS_gettid));
    EXPECT_EQ(timer_create(CLOCK_MONOTONIC, &toThisThread, &timer_), 0);
    itimerspec every{{0, 1000000}, {0, 1000000}};
    EXPECT_EQ(timer_settime(timer_, 0, &every, nullptr), 0);
  }
  ~SignalStorm() {
    timer_delete(timer_);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  timer_t timer_{};
  struct sigaction previous_ {};
};

// An answer in many records with pauses between them: the library waits in
// many reads, each a target for the timer.
Reply slowly(Reply reply) {
  const std::string bytes = reply.records.at(0);
  std::vector<size_t> cuts;
  for (size_t at = 7; at < bytes.size(); at += 7) cuts.push_back(at);
  Reply slow = test::split(bytes, cuts);
  slow.delayFirst = milliseconds(150);
  slow.pause = milliseconds(15);
  return slow;
}

std::string resultsOf(const std::string& order) { return "<results order=\"" + order + "\"/>"; }

std::string resultsRequest(const std::string& order) {
  return postRequest("/plugins/index.php?act=request-result",
                     "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><orderno>" + order +
                         "</orderno></request>");
}

struct SlowStep {
  const char* name;
  void (*slowDown)(TestPeer&);
};

TEST(InterruptedCalls, EveryCallGetsItsOwnAnswer) {
  const SlowStep steps[] = {
      {"slow connect", [](TestPeer& p) { p.stallAcceptsFor(milliseconds(200)); }},
      {"slow handshake", [](TestPeer& p) { p.setHandshakeDelay(milliseconds(300)); }},
      {"slow answers only", [](TestPeer&) {}},
  };
  const std::vector<std::string> orders = {"2612160001", "2612160002", "2612160003"};
  for (const SlowStep& step : steps) {
    SCOPED_TRACE(step.name);
    TestPeer peer;
    step.slowDown(peer);
    std::vector<Reply> script = {slowly(loginOk())};
    for (const std::string& order : orders) script.push_back(slowly(http(200, resultsOf(order))));
    script.push_back(test::logoutOk());
    peer.script(script);

    long before = signalsCaught.load();
    int code = -1;
    {
      SignalStorm storm;
      PrivateVexal session(kLogin, kPassword, &code, false);
      ASSERT_EQ(code, 0) << session.lastFailure();
      for (const std::string& order : orders) {
        int rc = -1;
        Text results(session.GetResults(order.c_str(), &rc));
        EXPECT_EQ(rc, 0) << session.lastFailure();
        EXPECT_EQ(results.str(), resultsOf(order));
      }
    }
    // The storm really hit: hundreds of signals over the calls.
    EXPECT_GT(signalsCaught.load() - before, 100);
    peer.waitForQuiet();
    std::vector<std::string> expected = {loginRequest()};
    for (const std::string& order : orders) expected.push_back(resultsRequest(order));
    expected.push_back(test::kLogoutRequest);
    EXPECT_EQ(peer.requests(), expected);
    EXPECT_EQ(peer.connections(), 1);
  }
}

// A large request goes out in many writes, each of which may be interrupted.
TEST(InterruptedCalls, ALargeRequestGoesOutWhole) {
  TestPeer peer;
  const std::string order(8 << 20, 'o');
  peer.script({loginOk(), slowly(http(200, "<created/>")), test::logoutOk()});
  int code = -1;
  std::string sent;
  {
    SignalStorm storm;
    PrivateVexal session(kLogin, kPassword, &code, false);
    ASSERT_EQ(code, 0);
    int rc = -1;
    test::Output output;
    output = test::captureOutput([&] {
      Text created(session.CreateOrderConsumables(order.c_str(), &rc));
      EXPECT_EQ(created.str(), "<created/>");
    });
    EXPECT_EQ(rc, 0) << session.lastFailure();
  }
  peer.waitForQuiet();
  ASSERT_EQ(peer.requests().size(), 3u);
  EXPECT_EQ(peer.requests()[1], postRequest("/plugins/index.php?act=upload-consumable", order));
}

}  // namespace
}  // namespace tandrel
