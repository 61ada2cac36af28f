// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// cancelCall() from a second thread, as a "Cancel" button's thread calls it:
// the call ends at whichever wait it is in (lookup, connect, handshake,
// proxy, sending, waiting for the answer, reading it) with ERROR_ABORTED,
// writes nothing of its own, and the session works again after reconnect().
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"
#include "tiny_proxy.h"

namespace {

using std::chrono::milliseconds;
using tandrel::test::http;
using tandrel::test::Identity;
using tandrel::test::loginOk;
using tandrel::test::logoutOk;
using tandrel::test::Received;
using tandrel::test::Reply;
using tandrel::test::TestPeer;
using tandrel::test::Text;
using Clock = std::chrono::steady_clock;

constexpr char kCancelled[] = "the caller cancelled the call (cancelCall)";
constexpr char kStoppedByHandler[] = "the caller's progress handler stopped the call";
// What the failure of a changing request adds once it had begun to go out.
constexpr char kMayHaveReached[] =
    "; the request may or may not have reached the service, and it was not sent again";
// Generous: the wake-up is immediate, but a shared machine under a
// sanitizer may be slow; a wait that ignored the cancel lasts 20 s.
constexpr milliseconds kSlowest(3000);
constexpr int kNoLimitHitMs = 20000;

// A name server on 127.0.0.1:53 that takes every question and never
// answers, made the process's resolver for as long as it lives (the test
// process has a mount namespace of its own, so the machine's resolver
// settings are untouched).
class SilentNameServer {
 public:
  SilentNameServer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    tandrel::test::writeBytes(dir_.path() + "/resolv.conf",
                              "nameserver 127.0.0.1\noptions timeout:3 attempts:1\n");
    mounted_ = mount((dir_.path() + "/resolv.conf").c_str(), "/etc/resolv.conf", nullptr,
                     MS_BIND, nullptr) == 0;
    EXPECT_TRUE(mounted_);
  }
  ~SilentNameServer() {
    if (mounted_) umount("/etc/resolv.conf");
    close(fd_);
  }
  // Whether a question came within `timeout`.
  bool asked(milliseconds timeout) {
    pollfd watch{fd_, POLLIN, 0};
    return poll(&watch, 1, static_cast<int>(timeout.count())) == 1;
  }

 private:
  tandrel::test::TempDir dir_;
  int fd_ = -1;
  bool mounted_ = false;
};

// Adds a line to the sandbox's own /etc/hosts for as long as it lives.
class HostsEntry {
 public:
  explicit HostsEntry(const std::string& line) : saved_(tandrel::test::readBytes("/etc/hosts")) {
    tandrel::test::writeBytes("/etc/hosts", saved_ + line + "\n");
  }
  ~HostsEntry() { tandrel::test::writeBytes("/etc/hosts", saved_); }

 private:
  std::string saved_;
};

// The scripted service: logins and logouts answered; the pending work
// answered at once, never, or slowly mid-body, as the test says.
struct Service {
  enum Pending { kAnswer, kSilent, kSlowBody };
  explicit Service(Identity id = Identity::Localhost) : peer(id) {
    peer.handle([this](const Received& r) {
      if (r.bytes.rfind("POST /login.php", 0) == 0) return loginOk();
      if (r.bytes.rfind("GET /logout.php", 0) == 0) return logoutOk();
      switch (pending.load()) {
        case kSilent: return tandrel::test::silent();
        case kSlowBody: {
          Reply slow = tandrel::test::split(http(200, std::string(4000, 'p')).records[0], {200});
          slow.pause = milliseconds(kNoLimitHitMs);
          return slow;
        }
        case kAnswer: break;
      }
      return http(200, "<p/>");
    });
  }
  TestPeer peer;
  std::atomic<int> pending{kAnswer};
};

// The test's whole world: the service, a proxy when a stage goes through
// one, the name server when a stage needs the lookup to hang.
struct World {
  std::unique_ptr<Service> service = std::make_unique<Service>();
  std::unique_ptr<tandrel::test::TinyProxy> proxy;
  std::unique_ptr<TestPeer> silentProxy;
  std::unique_ptr<SilentNameServer> nameServer;
  std::unique_ptr<HostsEntry> hosts;
  std::atomic<pid_t> caller{0};  // the thread that makes the call
};

// Returns once `thread` has sat in poll(2) for a while: a call that sends a
// large order spends its first moments (seconds, under a sanitizer)
// encrypting it, and only then waits for the service to take more.
void waitUntilPolling(const std::atomic<pid_t>& thread) {
  auto polling = [&] {
    std::string call = tandrel::test::readBytes("/proc/self/task/" +
                                                std::to_string(thread.load()) + "/syscall");
    return call.rfind("7 ", 0) == 0 || call.rfind("271 ", 0) == 0;  // poll, ppoll
  };
  auto until = Clock::now() + std::chrono::seconds(120);
  for (int seen = 0; seen < 3 && Clock::now() < until;) {
    seen = polling() ? seen + 1 : 0;
    std::this_thread::sleep_for(milliseconds(50));
  }
}

struct Stage {
  const char* name;
  // Before login: the settings the session is created with.
  std::function<void(World&)> before;
  // After login: makes the next call hang where this stage is about.
  std::function<void(World&)> stall;
  // The call that hangs; returns its code.
  std::function<int(VexalInterface*)> call;
  // Returns once the call is waiting where the stage says.
  std::function<void(World&)> reached;
  // What the hanging call writes before it waits (its own designed lines).
  std::string err;
  // Undoes the stall, so that the session can work again.
  std::function<void(World&)> recover;
  // The call's request changes something and had begun to go out.
  bool mayHaveReached = false;
};

int reconnectCall(VexalInterface* session) {
  int code = -1;
  return reconnect(session, &code);
}

int pendingCall(VexalInterface* session) {
  int code = -1;
  Text text(GetPending(session, &code));
  EXPECT_TRUE(text.null());
  return code;
}

void settle(milliseconds time = milliseconds(300)) { std::this_thread::sleep_for(time); }

std::vector<Stage> stages() {
  auto nothing = [](World&) {};
  // More than the sockets' buffers on both sides hold, made before the call
  // so that the call starts at once.
  static const std::string kLargeOrder(32 << 20, 'o');
  return {
      {"host lookup",
       [](World& w) {
         w.service.reset();  // its port goes to a peer named other.example
         w.service = std::make_unique<Service>(Identity::OtherName);
         ASSERT_EQ(setServiceHost("other.example"), 0);
       },
       [](World& w) { w.nameServer = std::make_unique<SilentNameServer>(); }, reconnectCall,
       [](World& w) { ASSERT_TRUE(w.nameServer->asked(kSlowest)); }, "",
       [](World& w) {
         w.nameServer.reset();
         w.hosts = std::make_unique<HostsEntry>("127.0.0.1 other.example");
       }},
      {"TCP connect", nothing, [](World& w) { w.service->peer.stallAccepts(true); },
       reconnectCall, [](World&) { settle(); }, "",
       [](World& w) { w.service->peer.stallAccepts(false); }},
      {"TLS handshake", nothing,
       [](World& w) { w.service->peer.setHandshakeDelay(tandrel::test::kForever); },
       reconnectCall,
       [](World& w) {
         while (w.service->peer.connections() < 2) settle(milliseconds(10));
         settle(milliseconds(100));
       },
       "", [](World& w) { w.service->peer.setHandshakeDelay(milliseconds(0)); }},
      {"proxy tunnel",
       [](World& w) {
         w.proxy = std::make_unique<tandrel::test::TinyProxy>();
         ASSERT_EQ(setProxy(w.proxy->url().c_str()), 0);
       },
       [](World& w) {
         // The real proxy makes room for one that takes the connection and
         // never answers the CONNECT.
         w.proxy.reset();
         w.silentProxy = std::make_unique<TestPeer>(Identity::Localhost, 3128);
         w.silentProxy->setHandshakeDelay(tandrel::test::kForever);
       },
       reconnectCall,
       [](World& w) {
         while (w.silentProxy->connections() < 1) settle(milliseconds(10));
         settle(milliseconds(100));
       },
       "",
       [](World& w) {
         w.silentProxy.reset();
         w.proxy = std::make_unique<tandrel::test::TinyProxy>();
       }},
      {"sending the request", nothing,
       // The service stops reading, so a large order backs up until the
       // send waits for room.
       [](World& w) { w.service->peer.setReadLimit(4096); },
       [](VexalInterface* session) {
         int code = -1;
         Text text(CreateOrder(session, kLargeOrder.c_str(), &code));
         EXPECT_TRUE(text.null());
         return code;
       },
       [](World& w) { waitUntilPolling(w.caller); }, tandrel::test::kCreateOrderLine,
       [](World& w) { w.service->peer.setReadLimit(SIZE_MAX); }, true},
      {"waiting for the answer", nothing, [](World& w) { w.service->pending = Service::kSilent; },
       pendingCall,
       [](World& w) {
         ASSERT_TRUE(w.service->peer.waitForRequests(2, kSlowest));
         settle(milliseconds(100));
       },
       "", [](World& w) { w.service->pending = Service::kAnswer; }},
      {"reading the answer", nothing, [](World& w) { w.service->pending = Service::kSlowBody; },
       pendingCall,
       [](World& w) {
         ASSERT_TRUE(w.service->peer.waitForRequests(2, kSlowest));
         settle();
       },
       "", [](World& w) { w.service->pending = Service::kAnswer; }},
  };
}

TEST(CancelCall, EndsTheCallWhereverItWaitsAndReconnectRecovers) {
  ASSERT_EQ(setTimeouts(kNoLimitHitMs, kNoLimitHitMs), 0);
  for (const Stage& stage : stages()) {
    SCOPED_TRACE(stage.name);
    World world;
    stage.before(world);
    int code = -1;
    VexalInterface* session = nullptr;
    tandrel::test::captureOutput([&] { session = login("lab01", "secret", &code); });
    ASSERT_NE(session, nullptr);
    stage.stall(world);

    int result = -1;
    Clock::time_point cancelled, ended;
    tandrel::test::Output output = tandrel::test::captureOutput([&] {
      std::thread caller([&] {
        world.caller = static_cast<pid_t>(syscall(SYS_gettid));
        result = stage.call(session);
        ended = Clock::now();
      });
      stage.reached(world);
      cancelled = Clock::now();
      EXPECT_EQ(cancelCall(session), 0);
      caller.join();
    });
    EXPECT_EQ(result, ERROR_ABORTED);
    EXPECT_LT(ended - cancelled, kSlowest);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, stage.err);
    Text why(GetLastFailure(session));
    EXPECT_EQ(why.str(), stage.mayHaveReached ? std::string(kCancelled) + kMayHaveReached
                                              : std::string(kCancelled));

    // The connection is gone: nothing is sent until reconnect().
    size_t sent = world.service->peer.requests().size();
    EXPECT_EQ(pendingCall(session), ERROR_COMMUNICATION);
    EXPECT_EQ(world.service->peer.requests().size(), sent);

    stage.recover(world);
    output = tandrel::test::captureOutput([&] { EXPECT_EQ(reconnect(session, &code), 0); });
    EXPECT_EQ(output.out + output.err, "");
    Text pending(GetPending(session, &code));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pending.str(), "<p/>");
    logout(session);
    EXPECT_EQ(world.service->peer.requests().back().rfind("GET /logout.php HTTP/1.1\r\n", 0), 0u);
    setServiceHost("localhost");
    setProxy(nullptr);
  }
  ASSERT_EQ(setTimeouts(30000, 300000), 0);
}

// Who stops a call, and where the stop meets it, for a request that changes
// something and one that only reads. A stop before the answer is whole ends
// the call with ERROR_ABORTED, and a changing request that had begun to go
// out says that it may have reached the service; a stop that comes with the
// answer's last byte leaves the answer the call's result and the connection
// as it was.
struct StopCase {
  const char* name;
  enum Who { kCancel, kCancelInHandler, kHandlerSaysStop } who;
  // The service closes the login's connection: the call opens a new one,
  // whose handshake never ends.
  bool closedAfterLogin;
  // A request larger than the socket buffers hold, which the service stops
  // reading after its first bytes.
  bool large;
  // The service's answer to the call's request.
  Reply reply;
  // For the handler: stop once this much of the body has come.
  long long stopFrom;
  // For a cancel from another thread: returns once the call waits there.
  std::function<void(TestPeer&, const std::atomic<pid_t>&)> reached;
  // The request had begun to go out when the stop came.
  bool sent;
  // The answer was whole when the stop came.
  bool completes;
};

struct Stopper {
  VexalInterface* session;
  StopCase::Who who;
  long long stopFrom;
};

int stopWhenDue(void* context, long long received, long long) {
  auto* stopper = static_cast<Stopper*>(context);
  if (received < stopper->stopFrom) return 0;
  if (stopper->who == StopCase::kCancelInHandler) return cancelCall(stopper->session);
  return 1;
}

std::vector<StopCase> stopCases() {
  const std::string kBig(400000, 'b');
  Reply slowBody = tandrel::test::split(http(200, std::string(4000, 'p')).records[0], {200});
  slowBody.pause = milliseconds(kNoLimitHitMs);
  // Four pieces with pauses between them: the handler hears of the first ones.
  std::string whole = http(200, kBig).records[0];
  Reply inPieces =
      tandrel::test::split(whole, {whole.size() / 4, whole.size() / 2, whole.size() * 3 / 4});
  inPieces.pause = milliseconds(150);
  auto requestIn = [](TestPeer& peer, const std::atomic<pid_t>&) {
    ASSERT_TRUE(peer.waitForRequests(2, kSlowest));
    settle();
  };
  return {
      {"before sending: opening a new connection", StopCase::kCancel, true, false,
       http(200, "<ok/>"), 0,
       [](TestPeer& peer, const std::atomic<pid_t>&) {
         while (peer.connections() < 2) settle(milliseconds(10));
         settle(milliseconds(100));
       },
       false, false},
      {"while sending", StopCase::kCancel, false, true, http(200, "<ok/>"), 0,
       [](TestPeer&, const std::atomic<pid_t>& caller) { waitUntilPolling(caller); }, true, false},
      {"while waiting for the answer", StopCase::kCancel, false, false, tandrel::test::silent(), 0,
       requestIn, true, false},
      {"mid-answer, cancelled", StopCase::kCancel, false, false, slowBody, 0, requestIn, true,
       false},
      {"mid-answer, the handler says stop", StopCase::kHandlerSaysStop, false, false, inPieces, 1,
       nullptr, true, false},
      {"at the last byte, cancelled from the handler", StopCase::kCancelInHandler, false, false,
       http(200, kBig), static_cast<long long>(kBig.size()), nullptr, true, true},
      {"at the last byte, the handler says stop", StopCase::kHandlerSaysStop, false, false,
       http(200, kBig), static_cast<long long>(kBig.size()), nullptr, true, true},
  };
}

TEST(CancelCall, AStopBeforeTheLastByteAbortsAndAfterItChangesNothing) {
  ASSERT_EQ(setTimeouts(kNoLimitHitMs, kNoLimitHitMs), 0);
  struct Kind {
    const char* name;
    char* (*call)(VexalInterface*, const char*, int*);
    bool changes;
    std::string err;  // the call's own line
  } kinds[] = {
      {"CreateOrder", CreateOrder, true, tandrel::test::kCreateOrderLine},
      {"GetResults", GetResults, false, ""},
  };
  static const std::string kLarge(32 << 20, '7');
  for (const StopCase& c : stopCases()) {
    for (const Kind& kind : kinds) {
      SCOPED_TRACE(std::string(c.name) + ", " + kind.name);
      TestPeer peer;
      peer.handle([&c](const Received& r) {
        if (r.bytes.rfind("POST /login.php", 0) == 0) {
          Reply login = loginOk();
          login.closeAfterReply = c.closedAfterLogin;
          return login;
        }
        if (r.bytes.rfind("GET /logout.php", 0) == 0) return logoutOk();
        if (r.bytes.rfind("GET /plugins/index.php?act=pending", 0) == 0) return http(200, "<p/>");
        return c.reply;
      });
      int code = -1;
      VexalInterface* session = login("lab01", "secret", &code);
      ASSERT_EQ(code, 0);
      if (c.closedAfterLogin) {
        ASSERT_TRUE(peer.waitForQuiet());
        peer.setHandshakeDelay(tandrel::test::kForever);
      }
      if (c.large) peer.setReadLimit(4096);
      Stopper stopper{session, c.who, c.stopFrom};
      if (c.who != StopCase::kCancel) {
        ASSERT_EQ(setProgressHandler(session, stopWhenDue, &stopper), 0);
      }

      int result = -1;
      std::optional<std::string> text;
      std::atomic<pid_t> caller{0};
      tandrel::test::Output output = tandrel::test::captureOutput([&] {
        std::thread call([&] {
          caller = static_cast<pid_t>(syscall(SYS_gettid));
          Text got(kind.call(session, c.large ? kLarge.c_str() : "7701", &result));
          if (!got.null()) text = got.str();
        });
        if (c.who == StopCase::kCancel) {
          c.reached(peer, caller);
          EXPECT_EQ(cancelCall(session), 0);
        }
        call.join();
      });
      EXPECT_EQ(output.out, "");
      EXPECT_EQ(output.err, kind.err);
      Text why(GetLastFailure(session));
      ASSERT_EQ(setProgressHandler(session, nullptr, nullptr), 0);
      if (c.completes) {
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text, std::optional<std::string>(std::string(400000, 'b')));
        EXPECT_EQ(why.str(), "");
        // The connection carries on, and the stop is not kept for the next call.
        Text pending(GetPending(session, &code));
        EXPECT_EQ(code, 0);
        EXPECT_EQ(pending.str(), "<p/>");
        EXPECT_EQ(peer.connections(), 1);
      } else {
        EXPECT_EQ(result, ERROR_ABORTED);
        EXPECT_EQ(text, std::nullopt);
        std::string stop = c.who == StopCase::kHandlerSaysStop ? kStoppedByHandler : kCancelled;
        EXPECT_EQ(why.str(), kind.changes && c.sent ? stop + kMayHaveReached : stop);
      }
      logout(session);
      // Before sending, the call's request never went out; a large one was
      // never taken whole. A stopped call's connection is gone, and the
      // logout goes out on a new one (unless the service's handshakes hang).
      std::vector<std::string> requests = peer.requests();
      size_t logouts = c.completes || !c.closedAfterLogin ? 1 : 0;
      EXPECT_EQ(requests.size(), (c.completes ? 3u : c.sent && !c.large ? 2u : 1u) + logouts);
      if (logouts == 1 && !requests.empty()) {
        EXPECT_EQ(requests.back().rfind("GET /logout.php", 0), 0u);
      }
      if (requests.size() >= 2 && !c.large) {
        EXPECT_EQ(requests[1].rfind(kind.changes ? "POST /plugins/index.php?act=request-add "
                                                 : "POST /plugins/index.php?act=request-result ",
                                    0),
                  0u);
      }
    }
  }
  ASSERT_EQ(setTimeouts(30000, 300000), 0);
}

TEST(CancelCall, WithoutACallInProgressDoesNothing) {
  Service service;
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(cancelCall(session), 0);
  EXPECT_EQ(cancelCall(session), 0);
  // The cancel is not kept for the next call.
  Text pending(GetPending(session, &code));
  EXPECT_EQ(code, 0);
  EXPECT_EQ(pending.str(), "<p/>");
  Text why(GetLastFailure(session));
  EXPECT_EQ(why.str(), "");
  logout(session);
  EXPECT_EQ(service.peer.requests().size(), 3u);
}

TEST(CancelCall, RefusesANullSessionAndIgnoresOneTheCallerImplemented) {
  EXPECT_EQ(cancelCall(nullptr), ERROR_INVALID_ARGUMENT);
  tandrel::test::CallerSession own;
  EXPECT_EQ(cancelCall(&own), 0);
}

// Many cancels racing many calls: each call either completes or ends with
// ERROR_ABORTED, never anything else, and the session stays sound (run under
// ThreadSanitizer).
TEST(CancelCall, RacesWithCallsLeaveTheSessionSound) {
  Service service;
  int code = -1;
  VexalInterface* session = login("lab01", "secret", &code);
  ASSERT_EQ(code, 0);
  std::atomic<bool> done{false};
  // Paused while the session reconnects: every connect looks its host up on
  // a thread of its own, and a canceller that stopped reconnects over and
  // over would start thousands of them (more than ThreadSanitizer's
  // bookkeeping holds). The race under test is the one with the calls.
  std::atomic<bool> reconnecting{false};
  std::thread canceller([&] {
    while (!done) {
      if (!reconnecting) cancelCall(session);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int completed = 0, aborted = 0;
  for (int i = 0; i < 200; ++i) {
    Text pending(GetPending(session, &code));
    if (code == 0) {
      EXPECT_EQ(pending.str(), "<p/>");
      ++completed;
      continue;
    }
    ASSERT_EQ(code, ERROR_ABORTED) << i;
    ++aborted;
    int again = -1;
    reconnecting = true;
    // A cancel that came just before the pause may still stop it once; it
    // is simply made again.
    while (reconnect(session, &again) == ERROR_ABORTED) {
    }
    reconnecting = false;
    ASSERT_EQ(again, 0);
  }
  done = true;
  canceller.join();
  EXPECT_EQ(completed + aborted, 200);
  logout(session);
}

}  // namespace
