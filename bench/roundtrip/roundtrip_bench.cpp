// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Small requests, measured against the floor client (bench/floor_client.h)
// on the same peer in the same run, so that a slow or busy machine shifts
// both sides alike:
//
//  1. One round trip on a kept connection: GetPending on a logged-in session
//     against the floor client writing the same request bytes and reading
//     the same answer. Trips alternate one by one between the two (so that
//     other work on the machine falls on both alike), every trip is timed,
//     and the medians per trip are compared (goal: at most 1.25x the floor:
//     what the HTTP parser costs beyond finding the end of the answer, and
//     the look before each request at whether the service closed the idle
//     connection, one zero-wait poll, as curl makes on every connection it
//     reuses).
//  1b. System calls per request on a kept connection, counted by tracing a
//     child process that makes the same requests with each client (goal: at
//     most one more than the floor's: that look).
//  2. Eight at once: eight logged-in sessions, one per thread, each making
//     small requests, against eight floor clients on eight threads. The
//     figure is the total of requests per second (goal: at least 0.9x the
//     floor's). Runs of 600 requests a thread alternate, so that a burst
//     of other work on the machine falls on both sides; the goal is judged
//     on the median of the ratios of each run to the floor's run next to it.
//
// The peer is a TestPeer in this process. It answers the pending request
// with a small 200 that has a Content-Type, so the library keeps the body as
// it does in use.
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../bench_table.h"
#include "../floor_client.h"
#include "../pending_sessions.h"
#include "sandbox.h"
#include "session_fixture.h"
#include "tandrel.h"
#include "test_peer.h"

namespace {

namespace t = tandrel::test;
using Clock = std::chrono::steady_clock;
using tandrel::bench::FloorSession;
using tandrel::bench::kPendingTarget;
using tandrel::bench::OurSession;

const std::string kPendingBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pending>\n"
    "  <order no=\"2612160001\" state=\"in work\"/>\n"
    "  <order no=\"2612160002\" state=\"done\"/>\n</pending>\n";
// Room for the small answer with its head; the floor's buffer is kept.
constexpr size_t kFloorBufferBytes = 64 * 1024;

constexpr int kTrips = 2000;        // timed per client
constexpr double kTripGoal = 1.25;  // at most this many times the floor's trip
constexpr int kCountedTrips = 500;  // per client, with every system call counted
constexpr int kWarmUpTrips = 200;   // per client, not counted
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 600;
constexpr int kManyRuns = 21;       // per side, plus one warm-up each

// A client that makes one small request and checks its answer.
using Ask = std::function<bool()>;

// The processors this process may run on when it started.
cpu_set_t& startingProcessors() {
  static cpu_set_t set = [] {
    cpu_set_t all;
    CPU_ZERO(&all);
    sched_getaffinity(0, sizeof all, &all);
    return all;
  }();
  return set;
}

// Pins the calling thread to the first processor it may run on. False (and
// nothing changed) when there is only one.
bool pinToOneProcessor() {
  cpu_set_t& all = startingProcessors();
  if (CPU_COUNT(&all) < 2) return false;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &all)) continue;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    return sched_setaffinity(0, sizeof one, &one) == 0;
  }
  return false;
}

void unpin() { sched_setaffinity(0, sizeof(cpu_set_t), &startingProcessors()); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

// Times every trip, the two clients taking turns (and turns at going
// first); false when an answer was wrong.
bool timeTrips(const Ask& ours, const Ask& floor, std::vector<double>* oursUs,
               std::vector<double>* floorUs) {
  for (int trip = -kWarmUpTrips; trip < kTrips; ++trip) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursNow = (turn == 0) == (trip % 2 == 0);
      const Clock::time_point start = Clock::now();
      const bool answered = oursNow ? ours() : floor();
      const double us = std::chrono::duration<double, std::micro>(Clock::now() - start).count();
      if (!answered) return false;
      if (trip >= 0) (oursNow ? oursUs : floorUs)->push_back(us);
    }
  }
  return true;
}

// Every client on a thread of its own, released together, each making
// kRequestsPerThread requests. Requests per second of all together, or 0
// when an answer was wrong.
double requestsPerSecond(const std::vector<Ask>& clients) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (const Ask& ask : clients) {
    threads.emplace_back([&ask, &ready, &go, &failed] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRequestsPerThread; ++i) {
        if (!ask()) {
          failed = true;
          return;
        }
      }
    });
  }
  while (ready.load() < static_cast<int>(clients.size())) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go = true;
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failed) return 0;
  return static_cast<double>(clients.size()) * kRequestsPerThread / seconds;
}

// A system call the traced child makes only to mark where counting starts
// and stops.
void mark() { syscall(SYS_getppid); }

// System calls per request made by the calling thread of a child process
// that opens both clients and then makes kCountedTrips requests with each,
// traced by this process: {ours, floor}, or {-1, -1} when the child could not
// be traced or an answer was wrong. Only the child's first thread is traced;
// a request is made on that thread.
std::pair<double, double> systemCallsPerTrip(const std::string& pendingBody,
                                             size_t floorBufferBytes) {
  pid_t child = fork();
  if (child < 0) return {-1, -1};
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(2);
    raise(SIGSTOP);
    const std::unique_ptr<OurSession> ours = OurSession::open(pendingBody);
    const std::unique_ptr<FloorSession> floor = FloorSession::open(pendingBody, floorBufferBytes);
    bool ok = ours && floor;
    for (int i = 0; i < 20 && ok; ++i) ok = ours->ask() && floor->ask();  // warm
    mark();
    for (int i = 0; i < kCountedTrips && ok; ++i) ok = ours->ask();
    mark();
    for (int i = 0; i < kCountedTrips && ok; ++i) ok = floor->ask();
    mark();
    _exit(ok ? 0 : 1);
  }
  long counted[4] = {0, 0, 0, 0};
  int phase = 0;
  int status = 0;
  bool first = true;
  while (waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    int deliver = 0;
    if (first) {
      ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL);
      first = false;
    } else if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      __ptrace_syscall_info info{};
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, sizeof info, &info) > 0 &&
          info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        if (info.entry.nr == SYS_getppid) {
          ++phase;
        } else if (phase < 4) {
          ++counted[phase];
        }
      }
    } else {
      deliver = WSTOPSIG(status);
    }
    ptrace(PTRACE_SYSCALL, child, nullptr, deliver);
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || phase != 3) return {-1, -1};
  return {static_cast<double>(counted[1]) / kCountedTrips,
          static_cast<double>(counted[2]) / kCountedTrips};
}

}  // namespace

int main() {
  t::Sandbox sandbox;
  if (!sandbox.enter()) return 1;  // must come first, while single-threaded

  const t::Reply pending = t::http(200, kPendingBody);
  auto answer = [&pending](const t::Received& r) -> t::Reply {
    if (r.bytes.rfind("POST /login.php ", 0) == 0) return t::loginOk();
    if (r.bytes.rfind("GET /logout.php ", 0) == 0) return t::logoutOk();
    if (r.bytes.rfind("GET " + kPendingTarget + " ", 0) == 0) return pending;
    return t::http(404);
  };

  // 1. One round trip on a kept connection. The client and the peer's
  // threads (which take the affinity of the thread that starts them) share
  // one processor: otherwise the trip of whichever client's peer thread
  // happens to sit on the other processor carries the wake-up of an idle one
  // (tens of microseconds on a virtual machine), and the comparison measures
  // where the scheduler put the threads instead of what the clients do.
  std::vector<double> oursUs, floorUs;
  const bool pinned = pinToOneProcessor();
  {
    t::TestPeer peer;
    peer.handle(answer);
    const std::unique_ptr<OurSession> ours = OurSession::open(kPendingBody);
    const std::unique_ptr<FloorSession> floor = FloorSession::open(kPendingBody, kFloorBufferBytes);
    if (!ours || !floor) {
      std::fprintf(stderr, "roundtrip_bench: a client could not connect\n");
      return 1;
    }
    if (!timeTrips([&ours] { return ours->ask(); }, [&floor] { return floor->ask(); }, &oursUs,
                   &floorUs)) {
      std::fprintf(stderr, "roundtrip_bench: a small answer came back wrong\n");
      return 1;
    }
  }

  unpin();

  // 1b. System calls per request.
  std::pair<double, double> calls{-1, -1};
  {
    t::TestPeer peer;
    peer.handle(answer);
    calls = systemCallsPerTrip(kPendingBody, kFloorBufferBytes);
  }

  // 2. Eight sessions on eight threads, on every processor.
  t::TestPeer peer;
  peer.handle(answer);
  std::vector<std::unique_ptr<OurSession>> ourSessions;
  std::vector<std::unique_ptr<FloorSession>> floorSessions;
  std::vector<Ask> ourAsks, floorAsks;
  for (int i = 0; i < kThreads; ++i) {
    ourSessions.push_back(OurSession::open(kPendingBody));
    floorSessions.push_back(FloorSession::open(kPendingBody, kFloorBufferBytes));
    if (!ourSessions.back() || !floorSessions.back()) {
      std::fprintf(stderr, "roundtrip_bench: a client could not connect\n");
      return 1;
    }
    ourAsks.push_back([s = ourSessions.back().get()] { return s->ask(); });
    floorAsks.push_back([s = floorSessions.back().get()] { return s->ask(); });
  }
  std::vector<double> oursRate, floorRate;
  for (int run = -1; run < kManyRuns; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursNow = (turn == 0) == (run % 2 == 0);
      const double rate = requestsPerSecond(oursNow ? ourAsks : floorAsks);
      if (rate <= 0) {
        std::fprintf(stderr, "roundtrip_bench: a small answer came back wrong\n");
        return 1;
      }
      if (run >= 0) (oursNow ? oursRate : floorRate).push_back(rate);
    }
  }
  ourSessions.clear();
  floorSessions.clear();

  const double oursTrip = median(oursUs), floorTrip = median(floorUs);
  std::printf("small requests: a %zu-byte answer over TLS from a local peer\n",
              kPendingBody.size());
  std::printf("one round trip on a kept connection, %d trips each, %s, median (p10 .. p90)\n",
              kTrips, pinned ? "client and peer on one processor" : "one processor only");
  std::printf("  %-44s %8.1f us  (%.1f .. %.1f)\n", "ours: GetPending on a logged-in session",
              oursTrip, percentile(oursUs, 0.1), percentile(oursUs, 0.9));
  std::printf("  %-44s %8.1f us  (%.1f .. %.1f)\n", "floor client: the same request bytes",
              floorTrip, percentile(floorUs, 0.1), percentile(floorUs, 0.9));
  std::printf("  %-44s %8.2f   goal <= %.2f: %s\n", "ratio ours / floor", oursTrip / floorTrip,
              kTripGoal, oursTrip / floorTrip <= kTripGoal ? "met" : "MISSED");
  std::printf("system calls per request on a kept connection, %d requests each, traced\n",
              kCountedTrips);
  std::printf("  %-44s %8.2f\n", "ours: GetPending", calls.first);
  std::printf("  %-44s %8.2f\n", "floor client", calls.second);
  std::printf("%d sessions on %d threads, %d requests each, %d runs each, median (min .. max)\n",
              kThreads, kThreads, kRequestsPerThread, kManyRuns);
  const std::vector<double> oursRuns = oursRate, floorRuns = floorRate;  // in pairs
  std::sort(oursRate.begin(), oursRate.end());
  std::sort(floorRate.begin(), floorRate.end());
  const double oursMany = median(oursRate), floorMany = median(floorRate);
  std::printf("  %-44s %8.0f requests/s  (%.0f .. %.0f)\n", "ours: GetPending", oursMany,
              oursRate.front(), oursRate.back());
  std::printf("  %-44s %8.0f requests/s  (%.0f .. %.0f)\n", "floor clients", floorMany,
              floorRate.front(), floorRate.back());
  std::printf("  %-44s %8.2f   goal >= 0.90 (more is better): %s\n", "ratio ours / floor",
              oursMany / floorMany, oursMany / floorMany >= 0.9 ? "met" : "MISSED");

  namespace b = tandrel::bench;
  b::tableRow("GetPending round trip, kept connection", oursTrip, "us", "floor client", floorTrip,
              kTripGoal);
  // Calls per request: at most one more than the floor's, whatever it makes.
  const double callGoal = calls.second > 0 ? (calls.second + 1) / calls.second + 1e-9 : 0;
  b::tableRow("system calls per request, kept connection", calls.first, "", "floor client",
              calls.second, callGoal);
  b::tableRowPaired("8 sessions on 8 threads, small requests", oursRuns, "req/s",
                    "8 floor clients", floorRuns, 0.9, true);
  return 0;
}
