// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Many sessions in one process, as in a middleware that holds a session for
// each of a hundred analysers, measured in one run against the floor client
// (bench/floor_client.h) on the same peer:
//
//  1. Memory per open session: how far the resident size rises over 500
//     logged-in sessions, divided by 500, against the same for 500 floor
//     clients with their connections open and one TLS context among them,
//     the least a process can hold (goal: at most 1.5x); floor clients with
//     a context each are shown for information. Then ours and the shared
//     context again with the system's whole bundle of trusted roots as the
//     trust store, as laboratories run: memory per session (goal: at most
//     1.5x) and time to open one (goal: at most 2.0x).
//     Also printed: the same per pool session (login2: a refill thread and
//     two database handles each, over a stocked orders.db), with the number
//     of threads.
//  2. 500 sessions on 16 threads, each thread asking in turn on its share of
//     the sessions, against 500 floor connections on 16 threads: requests
//     per second (goal: at least 0.9x). Runs alternate; medians compared.
//     Each thread's share is the same whatever the number of sessions, so
//     anything the library does per call that grows with the sessions it
//     holds (a lock every call takes, a list walked per call) shows here
//     and not with one session.
//
// The peer runs in a process of its own, so that its threads and buffers
// (one thread per connection) stay out of the figures; each memory figure
// is taken in a child process forked for it.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../bench_table.h"
#include "../floor_client.h"
#include "../pending_sessions.h"
#include "sandbox.h"
#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"
#include "test_peer.h"

namespace {

namespace t = tandrel::test;
namespace b = tandrel::bench;
using Clock = std::chrono::steady_clock;
using tandrel::bench::FloorSession;
using tandrel::bench::kPendingTarget;
using tandrel::bench::OurSession;

constexpr int kSessions = 500;
constexpr int kThreads = 16;
constexpr int kAsksPerSession = 4;  // per run
constexpr int kRuns = 21;           // per side, plus one warm-up each
constexpr size_t kFloorBufferBytes = 16 * 1024;
const std::string kPendingBody =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pending>\n"
    "  <order no=\"2612160001\" state=\"in work\"/>\n</pending>\n";

void raiseFileLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// A field of /proc/self/status ("VmRSS", "Threads"), or -1.
long statusField(const char* name) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long value = -1;
  const size_t length = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, name, length) == 0 && line[length] == ':') {
      value = std::atol(line + length + 1);
      break;
    }
  }
  std::fclose(f);
  return value;
}

// Runs `measure` in a child process and hands back what it wrote into the
// record; a record with `ok` false when the child failed.
struct Footprint {
  bool ok = false;
  long kbBefore = 0, kbAfter = 0;
  long threadsBefore = 0, threadsAfter = 0;
  double secondsOpening = 0;  // the clock time all of them took to open
  double kbPerItem() const { return static_cast<double>(kbAfter - kbBefore) / kSessions; }
  double msPerItem() const { return secondsOpening * 1e3 / kSessions; }
};

template <typename Measure>
Footprint inChild(Measure measure) {
  Footprint result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The pool's progress lines, 500 times over, are not the benchmark's.
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, 1);
    dup2(null, 2);
    Footprint f = measure();
    _exit(write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f) ? 0 : 1);
  }
  close(fds[1]);
  if (pid < 0 || read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) {
    result.ok = false;
  }
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return result;
}

void takeSnapshot(long* kb, long* threads) {
  *kb = statusField("VmRSS");
  *threads = statusField("Threads");
}

// Opens kSessions with `open` (true when one opened), noting the resident
// size and threads before and after; the first one, opened and closed
// before, is not counted (it loads what every later one shares).
template <typename Item, typename Open>
Footprint footprintOf(Open open) {
  Footprint f;
  {
    std::unique_ptr<Item> first = open();
    if (!first) return f;
  }
  std::vector<std::unique_ptr<Item>> items;
  items.reserve(kSessions);
  takeSnapshot(&f.kbBefore, &f.threadsBefore);
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kSessions; ++i) {
    items.push_back(open());
    if (!items.back()) return f;
  }
  f.secondsOpening = std::chrono::duration<double>(Clock::now() - start).count();
  takeSnapshot(&f.kbAfter, &f.threadsAfter);
  f.ok = true;
  return f;
}

// Stocks the pool file with numbers enough that no refill thread fetches.
bool stockPool(const std::string& path) {
  sqlite3* db = nullptr;
  bool ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK &&
            sqlite3_exec(db,
                         "create table if not exists orders (orderno varchar(10) not null,"
                         " account text not null default '', host text not null default '',"
                         " primary key (account, host, orderno)) without rowid;"
                         "with recursive n(i) as (select 0 union all select i + 1 from n where "
                         "i < 999) insert or ignore into orders select 2612170000 + i, 'lab01',"
                         " 'localhost' from n;",
                         nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

// Every thread asks in turn on its share of `sessions`, kAsksPerSession
// times each; requests per second of all, or 0 when an answer was wrong.
template <typename Session>
double requestsPerSecond(std::vector<std::unique_ptr<Session>>& sessions) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false}, failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      for (int round = 0; round < kAsksPerSession; ++round) {
        for (size_t i = t; i < sessions.size(); i += kThreads) {
          if (!sessions[i]->ask()) failed = true;
        }
      }
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  const Clock::time_point start = Clock::now();
  go = true;
  for (std::thread& thread : threads) thread.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return failed ? 0 : static_cast<double>(sessions.size()) * kAsksPerSession / seconds;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every memory figure, each in a child process of its own.
void measureMemory(const std::string& workDir, Footprint* ours, Footprint* pooled, Footprint* floor,
                   Footprint* floorShared, Footprint* oursBundle, Footprint* floorBundle) {
  *ours = inChild([] { return footprintOf<OurSession>([] { return OurSession::open(kPendingBody); }); });
  *pooled = inChild([] { return footprintOf<OurSession>([] { return OurSession::open(kPendingBody, true); }); });
  *floor =
      inChild([] { return footprintOf<FloorSession>([] { return FloorSession::open(kPendingBody, kFloorBufferBytes); }); });
  *floorShared = inChild([] {
    SSL_CTX* shared = b::FloorClient::newContext();
    return footprintOf<FloorSession>([shared] { return FloorSession::open(kPendingBody, kFloorBufferBytes, shared); });
  });
  // As installed at a laboratory, the trust store is the system's whole
  // bundle of roots; the test authority is added to it so the peer passes.
  const std::string bundle = workDir + "/roots.pem";
  const bool haveBundle = std::system(("cat /etc/ssl/certs/ca-certificates.crt '" +
                                       t::pki().caFile + "' > '" + bundle + "' 2>/dev/null")
                                          .c_str()) == 0;
  if (!haveBundle) return;
  auto withBundle = [&](auto open) {
    return inChild([&] {
      setenv("SSL_CERT_FILE", bundle.c_str(), 1);
      return open();
    });
  };
  *oursBundle =
      withBundle([] { return footprintOf<OurSession>([] { return OurSession::open(kPendingBody); }); });
  *floorBundle = withBundle([] {
    SSL_CTX* shared = b::FloorClient::newContext();
    return footprintOf<FloorSession>([shared] { return FloorSession::open(kPendingBody, kFloorBufferBytes, shared); });
  });
}

// The peer in a process of its own, until this process's end closes the pipe.
bool startPeer() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[1]);
    {
      t::TestPeer peer;
      peer.handle([](const t::Received& r) -> t::Reply {
        if (r.bytes.rfind("POST /login.php ", 0) == 0) return t::loginOk();
        if (r.bytes.rfind("GET /logout.php ", 0) == 0) return t::logoutOk();
        if (r.bytes.rfind("GET " + kPendingTarget + " ", 0) == 0) return t::http(200, kPendingBody);
        return t::http(404);
      });
      char c;
      while (read(fds[0], &c, 1) > 0) {
      }
    }
    _exit(0);
  }
  close(fds[0]);
  return pid > 0;  // the write end stays open until this process ends
}

}  // namespace

// With the argument "memory", only the memory figures are measured; with
// "requests", only the requests per second.
int main(int argc, char** argv) {
  t::Sandbox sandbox;
  if (!sandbox.enter()) return 1;  // must come first, while single-threaded
  const bool memoryOnly = argc > 1 && std::strcmp(argv[1], "memory") == 0;
  const bool requestsOnly = argc > 1 && std::strcmp(argv[1], "requests") == 0;
  raiseFileLimit();
  if (!startPeer()) return 1;
  // Let the peer listen before the first client connects.
  for (int i = 0; i < 100 && FloorSession::open(kPendingBody, kFloorBufferBytes) == nullptr; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  t::TempDir work;
  if (chdir(work.path().c_str()) != 0 || !stockPool("orders.db")) return 1;

  Footprint ours, pooled, floor, floorShared, oursBundle, floorBundle;
  if (!requestsOnly) {
    measureMemory(work.path(), &ours, &pooled, &floor, &floorShared, &oursBundle, &floorBundle);
  }
  if (!requestsOnly && (!ours.ok || !pooled.ok || !floor.ok || !floorShared.ok)) {
    std::fprintf(stderr, "sessions_bench: a client could not open its %d sessions\n", kSessions);
    return 1;
  }

  // The floor's connections share one context, as the library's do.
  SSL_CTX* requestContext = b::FloorClient::newContext();
  std::vector<std::unique_ptr<OurSession>> ourSessions;
  std::vector<std::unique_ptr<FloorSession>> floorSessions;
  for (int i = 0; i < kSessions && !memoryOnly; ++i) {
    ourSessions.push_back(OurSession::open(kPendingBody));
    floorSessions.push_back(FloorSession::open(kPendingBody, kFloorBufferBytes, requestContext));
    if (!ourSessions.back() || !floorSessions.back()) {
      std::fprintf(stderr, "sessions_bench: a client could not connect\n");
      return 1;
    }
  }
  std::vector<double> oursRate, floorRate;
  for (int run = -1; run < kRuns && !memoryOnly; ++run) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursNow = (turn == 0) == (run % 2 == 0);
      const double rate =
          oursNow ? requestsPerSecond(ourSessions) : requestsPerSecond(floorSessions);
      if (rate <= 0) {
        std::fprintf(stderr, "sessions_bench: a small answer came back wrong\n");
        return 1;
      }
      if (run >= 0) (oursNow ? oursRate : floorRate).push_back(rate);
    }
  }

  std::printf("many sessions in one process: %d sessions against a local TLS peer\n", kSessions);
  if (!requestsOnly) {
    std::printf("memory: resident size risen over %d open sessions, per session\n", kSessions);
    auto line = [](const char* what, const Footprint& f) {
      std::printf("  %-58s %7.1f kB  (%ld -> %ld kB, threads %ld -> %ld), %.2f ms to open each\n",
                  what, f.kbPerItem(), f.kbBefore, f.kbAfter, f.threadsBefore, f.threadsAfter,
                  f.msPerItem());
    };
    line("ours: login (a connection each)", ours);
    line("ours: login2 (and a refill thread and two database handles)", pooled);
    line("floor clients, a TLS context each", floor);
    line("floor clients sharing one TLS context (the reference)", floorShared);
    if (oursBundle.ok && floorBundle.ok) {
      std::printf(
          "  with the system's bundle of trusted roots (/etc/ssl/certs) as the trust store:\n");
      line("ours: login", oursBundle);
      line("floor clients sharing one TLS context", floorBundle);
    }
    b::tableRow("memory per open session, 500 open", ours.kbPerItem(), "kB",
                "floor clients, one context", floorShared.kbPerItem(), 1.5);
    b::tableRowInfo("memory per open session, 500 open", ours.kbPerItem(), "kB",
                    "floor client, a context each", floor.kbPerItem());
    if (oursBundle.ok && floorBundle.ok) {
      // The roots are read once per process, as the floor's one context
      // reads them: the same goals as with the test authority alone.
      b::tableRow("memory per session, system's roots", oursBundle.kbPerItem(), "kB",
                  "floor clients, one context", floorBundle.kbPerItem(), 1.5);
      b::tableRow("time to open a session, system's roots", oursBundle.msPerItem(), "ms",
                  "floor client, one context", floorBundle.msPerItem(), 2.0);
    }
    b::tableRowInfo("memory per pool session, 500 open", pooled.kbPerItem(), "kB",
                    "floor clients, one context", floorShared.kbPerItem());
  }
  if (memoryOnly) return 0;
  std::printf("%d sessions on %d threads, %d requests per session a run, %d runs each, median "
              "(min .. max)\n",
              kSessions, kThreads, kAsksPerSession, kRuns);
  std::sort(oursRate.begin(), oursRate.end());
  std::sort(floorRate.begin(), floorRate.end());
  std::printf("  %-58s %8.0f requests/s  (%.0f .. %.0f)\n", "ours: GetPending", median(oursRate),
              oursRate.front(), oursRate.back());
  std::printf("  %-58s %8.0f requests/s  (%.0f .. %.0f)\n", "floor clients", median(floorRate),
              floorRate.front(), floorRate.back());

  b::tableRowAtLeast("500 sessions on 16 threads, small requests", median(oursRate), "req/s",
                     "500 floor connections", median(floorRate), 0.9);
  return 0;
}
