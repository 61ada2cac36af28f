// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// logout() ends the session on the service whatever became of its
// connection, is stopped by cancelCall() like any other call, and never
// meets a cancelCall() racing it in released memory; a forked child never
// touches the session of the process that logged in.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"

namespace {

using namespace std::chrono_literals;
using tandrel::test::getRequest;
using tandrel::test::http;
using tandrel::test::kLogoutRequest;
using tandrel::test::loginOk;
using tandrel::test::loginRequest;
using tandrel::test::logoutOk;
using tandrel::test::Received;
using tandrel::test::Reply;
using tandrel::test::TestPeer;
using tandrel::test::Text;
using Clock = std::chrono::steady_clock;

const std::string kPendingTarget = "/plugins/index.php?act=pending";
// Far beyond any wait these tests mean to see; a wait that ignored a cancel
// or the connect limit lasts this long.
constexpr int kStallMs = 120000;
// Generous: well under kStallMs, far over what a shared machine under a
// sanitizer needs.
constexpr auto kSlowest = 60s;

// The scripted service: logins answered with a cookie of the connection's
// own, the pending work and the logout as the test says, and anything else
// (a pool's refill) with one free number.
struct Service {
  using Answer = std::function<Reply(const Received&)>;
  // `pendingAnswer`: the answer to the pending work; at once by default.
  explicit Service(Answer pendingAnswer = [](const Received&) { return http(200, "<p/>"); })
      : pending(std::move(pendingAnswer)) {
    peer.handle([this](const Received& r) -> Reply {
      if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk(cookieOf(r.connection));
      if (r.bytes.rfind("GET /logout.php", 0) == 0) {
        return silentLogout ? tandrel::test::silent() : logoutOk();
      }
      if (r.bytes.rfind("GET " + kPendingTarget + " ", 0) == 0) return pending(r);
      return http(200, "<orders><order><orderno>2612160001</orderno></order></orders>");
    });
  }
  // 32 characters, as the service's own.
  static std::string cookieOf(int connection) {
    std::string number = std::to_string(connection);
    return std::string(32 - number.size(), 'c') + number;
  }
  // Each request that holds `cookie`, after the number of its connection.
  std::vector<std::string> carrying(const std::string& cookie) const {
    std::vector<std::string> found;
    for (const Received& r : peer.received()) {
      if (r.bytes.find(cookie) != std::string::npos) {
        found.push_back(std::to_string(r.connection) + " " + r.bytes);
      }
    }
    return found;
  }

  const Answer pending;  // set before the peer's handler can read it
  TestPeer peer;
  std::atomic<bool> silentLogout{false};
};

int pendingCall(VexalInterface* session) {
  int code = -1;
  Text text(GetPending(session, &code));
  return code;
}

// A call that leaves the session without a connection, in one of the ways
// a working day meets.
struct OutOfStepCase {
  const char* name;
  int stallMs;                       // the session's stall limit
  std::function<Reply()> answer;     // the service's answer to the call
  bool cancelled;                    // cancelCall() stops the call
  int code;                          // what the call gives
};

const OutOfStepCase kOutOfStepCases[] = {
    {"CancelledCall", kStallMs, [] { return tandrel::test::silent(); }, true, ERROR_ABORTED},
    {"StalledCall", 500, [] { return tandrel::test::silent(); }, false, ERROR_COMMUNICATION},
    {"AnswerFollowedByBytesThatAnswerNothing", kStallMs,
     [] {
       return tandrel::test::raw("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n<p/>"
                                 "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
     },
     false, ERROR_RESPONSE_PARSE},
    {"AnswerCutShort", kStallMs,
     [] { return tandrel::test::cutAfter(http(200, "<pending>...</pending>"), 60); }, false,
     ERROR_COMMUNICATION},
};

// Whatever left the session out of step, logout() sends the logout with the
// session's cookie on a new connection, and says nothing.
TEST(Logout, EndsTheSessionOnANewConnectionAfterAFailureMidExchange) {
  for (const OutOfStepCase& c : kOutOfStepCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(setTimeouts(30000, c.stallMs), 0);
    Service service([&](const Received&) { return c.answer(); });
    int code = -1;
    VexalInterface* session = login("lab01", "secret", &code);
    ASSERT_EQ(code, 0);
    int result = -1;
    tandrel::test::Output output = tandrel::test::captureOutput([&] {
      std::thread caller([&] { result = pendingCall(session); });
      if (c.cancelled) {
        ASSERT_TRUE(service.peer.waitForRequests(2, 30s));
        std::this_thread::sleep_for(100ms);
        cancelCall(session);
      }
      caller.join();
      logout(session);
    });
    EXPECT_EQ(result, c.code);
    EXPECT_EQ(output.out + output.err, "");
    const std::string cookie = Service::cookieOf(0);
    EXPECT_EQ(service.peer.requests(),
              (std::vector<std::string>{loginRequest(), getRequest(kPendingTarget, cookie),
                                        getRequest("/logout.php", cookie)}));
    EXPECT_EQ(service.peer.received().back().connection, 1);
    service.peer.waitForQuiet();
  }
  ASSERT_EQ(setTimeouts(30000, 300000), 0);
}

// The service that just stalled a call may stall the logout too: on the
// new connection no wait is allowed more than the connect limit.
TEST(Logout, OnANewConnectionWaitsNoLongerThanTheConnectLimit) {
  ASSERT_EQ(setTimeouts(1000, kStallMs), 0);
  Service service([](const Received&) { return tandrel::test::cutAfter(http(200, "<p/>"), 10); });
  service.silentLogout = true;
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(pendingCall(session), ERROR_COMMUNICATION);
  auto started = Clock::now();
  tandrel::test::Output output = tandrel::test::captureOutput([&] { logout(session); });
  EXPECT_LT(Clock::now() - started, kSlowest);
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_EQ(service.peer.requests().back(), getRequest("/logout.php", Service::cookieOf(0)));
  ASSERT_EQ(setTimeouts(30000, 300000), 0);
}

// A session without a cookie (its login was refused) has nothing to end on
// the service: no new connection is made for it.
TEST(Logout, AfterARefusedLoginWithoutAConnectionSendsNothing) {
  TestPeer peer;
  peer.script({http(200, "<form/>", {{"Content-Type", "text/html"}}),
               tandrel::test::cutAfter(http(200, "<p/>"), 10)});
  int code = -1;
  VexalInterface* session = login("lab01", "wrong", &code);
  ASSERT_EQ(code, ERROR_LOGIN);
  EXPECT_NE(pendingCall(session), 0);
  tandrel::test::Output output = tandrel::test::captureOutput([&] { logout(session); });
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_EQ(peer.requests().size(), 2u);
  EXPECT_EQ(peer.connections(), 1);
}

// logout() is a call like the others: a cancelCall() from another thread
// ends its exchange, and the handle is released all the same. Each cancel
// starts while the logout waits for a service that never answers it, and
// races the release that follows (run under AddressSanitizer and
// ThreadSanitizer: nothing released is read).
TEST(Logout, CancelCallStopsItAndRacesItsReleaseSafely) {
  ASSERT_EQ(setTimeouts(30000, kStallMs), 0);
  Service service;
  service.silentLogout = true;
  constexpr int kRaces = 200;
  for (int i = 0; i < kRaces; ++i) {
    int code = -1;
    VexalInterface* session = login("lab01", "secret", &code);
    ASSERT_EQ(code, 0);
    std::atomic<bool> seen{false};
    std::thread canceller([&] {
      seen = service.peer.waitForRequests(2 * (i + 1), 30s);
      cancelCall(session);
    });
    auto started = Clock::now();
    logout(session);
    auto took = Clock::now() - started;
    canceller.join();
    ASSERT_TRUE(seen) << i;
    ASSERT_LT(took, kSlowest) << i;
    ASSERT_EQ(service.peer.requests().back(), getRequest("/logout.php", Service::cookieOf(i)))
        << i;
  }
  EXPECT_EQ(service.peer.connections(), kRaces);
  service.peer.waitForQuiet();
  ASSERT_EQ(setTimeouts(30000, 300000), 0);
}

// What a forked child did with its parent's session: the result of one
// call, its failure text and every byte the child wrote.
struct ChildReport {
  bool ended = false;  // by itself, within the bound
  std::string said;
  std::string wrote;
};

std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, n);
  return bytes;
}

// Forks; the child calls GetPending() and logout() on `session` with its
// standard output and error going to a pipe of their own, and reports.
ChildReport inForkedChild(VexalInterface* session) {
  int report[2], output[2];
  if (pipe(report) != 0 || pipe(output) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(output[1], 1);
    dup2(output[1], 2);
    int code = -1;
    char* text = GetPending(session, &code);
    char* why = GetLastFailure(session);
    std::string said = std::to_string(code) + (text == nullptr ? " null: " : " text: ") +
                       (why != nullptr ? why : "<null>");
    FreeString(text);
    FreeString(why);
    logout(session);
    ssize_t written = write(report[1], said.data(), said.size());
    _exit(written == static_cast<ssize_t>(said.size()) ? 0 : 1);
  }
  close(report[1]);
  close(output[1]);
  ChildReport child;
  // The child ends at once; one that waits for its parent's thread or
  // locks never would, and is ended here.
  auto until = Clock::now() + kSlowest;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  child.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  child.said = readAll(report[0]);
  child.wrote = readAll(output[0]);
  close(report[0]);
  close(output[0]);
  return child;
}

struct ForkCase {
  const char* name;
  bool pool;
};

const ForkCase kForkCases[] = {{"Session", false}, {"PoolSession", true}};

// The child's call is refused and its logout only lets go: nothing from it
// reaches the service, and the parent's session goes on and ends as usual
// on its own connection.
TEST(Fork, ChildNeverTouchesTheParentsSession) {
  for (const ForkCase& c : kForkCases) {
    SCOPED_TRACE(c.name);
    tandrel::test::TempDir dir;  // for a pool session's orders.db
    std::string previous = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path());
    Service service;
    int code = -1;
    VexalInterface* session = nullptr;
    tandrel::test::captureOutput([&] { session = (c.pool ? login2 : login)("lab01", "secret",
                                                                           &code); });
    ASSERT_EQ(code, 0);

    ChildReport child = inForkedChild(session);
    EXPECT_TRUE(child.ended);
    EXPECT_EQ(child.said,
              "100 null: the session belongs to another process (it was opened before this "
              "process was forked from that one); nothing was sent: log in within this process");
    EXPECT_EQ(child.wrote, "");

    const std::string cookie = Service::cookieOf(0);
    EXPECT_EQ(service.carrying(cookie), std::vector<std::string>{});
    Text pending(GetPending(session, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pending.str(), "<p/>");
    tandrel::test::captureOutput([&] { logout(session); });
    // Both on the session's first connection: the child broke nothing.
    EXPECT_EQ(service.carrying(cookie),
              (std::vector<std::string>{"0 " + getRequest(kPendingTarget, cookie),
                                        "0 " + getRequest("/logout.php", cookie)}));
    std::filesystem::current_path(previous);
  }
}

}  // namespace
