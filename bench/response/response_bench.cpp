// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// How fast, and in how much memory, the library receives a large answer,
// measured against curl and against the floor client (bench/floor_client.h)
// fetching the same bytes from the same peer in the same run, so that a slow
// or busy machine shifts every side alike.
//
// The answer is a 50,000,000-byte catalogue: the largest round size whose
// whole response (header included) stays under the reader's 52,428,800-byte
// limit.
//
// Three kinds of process take part, all inside one private network namespace:
//   - the peer: a TestPeer on 127.0.0.1:443 serving the catalogue. It keeps
//     its own copies of the body, so it must never be the process whose
//     memory we measure. Before each round it is told to make the copy it
//     will send, so that copying 50 MB is not counted against either client.
//   - our client: a fresh child per round that logs in, times
//     GetDictionary("tests") on the logged-in session, notes its memory and
//     logs out. Starting from a fresh process keeps one round's heap from
//     flattering the next. A second such child per round sets a progress
//     handler that returns 0 first, which prices watching an answer.
//   - curl, started the way a person would run it.
//   - the floor client (bench/floor_client.h): a fresh child per round that
//     connects, then times writing the same request bytes and reading the
//     answer in 16 KB pieces into a buffer. The goal's reference is a
//     floor client whose buffer is fresh from the system (its pages faulted
//     in during the answer, as ours are: a library hands its caller new
//     memory); one that keeps its buffer from earlier answers and one that
//     keeps nothing (the transport alone) are printed for comparison.
// Rounds rotate which client goes first. Every figure printed is the
// median over the rounds, with the range beside it; every fetch is checked
// (result code, length and a hash of the bytes) before its time counts.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "../bench_table.h"
#include "../floor_client.h"
#include "sandbox.h"
#include "session_fixture.h"
#include "tandrel.h"
#include "test_peer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace t = tandrel::test;

constexpr size_t kBodyBytes = 50'000'000;
constexpr int kDefaultRounds = 7;
// What a progress handler costs is a few per cent of one fetch, less than
// one fetch varies from the next on a shared machine: its row rests on this
// many more pairs per round, each a fetch without and one with a handler
// one right after the other, the order turning from pair to pair.
constexpr int kHandlerPairs = 4;
const std::string kBigPath = "/plugins/index.php?act=get-catalog&catalog=tests";
// curl's own footprint is measured on a tiny answer so that what the large
// one adds can be told apart from the program itself.
const std::string kSmallPath = "/plugins/index.php?act=get-catalog&catalog=bio";
const std::string kSmallBody = "<catalog name=\"bio\"/>\n";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// What a fetch cost the process besides time on the clock: processor time
// (on a busy machine it moves far less than the clock, so it tells what a
// client costs even when the clock is disturbed), the part of it spent in
// the kernel, and the memory pages faulted in (the price of memory fresh from
// the system, which a kept buffer does not pay).
struct Spent {
  double cpuSeconds = 0;     // user and system
  double systemSeconds = 0;  // of which in the kernel
  long pageFaults = 0;
};

// Measures what `fetch` spends.
template <typename Fetch>
Spent spentOn(Fetch&& fetch) {
  auto of = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  fetch();
  getrusage(RUSAGE_SELF, &after);
  Spent spent;
  spent.systemSeconds = of(after.ru_stime) - of(before.ru_stime);
  spent.cpuSeconds = of(after.ru_utime) - of(before.ru_utime) + spent.systemSeconds;
  spent.pageFaults = after.ru_minflt - before.ru_minflt;
  return spent;
}

uint64_t fnv1a(const char* data, size_t size) {
  uint64_t h = 1469598103934665603ull;
  for (size_t i = 0; i < size; ++i) {
    h ^= static_cast<unsigned char>(data[i]);
    h *= 1099511628211ull;
  }
  return h;
}

// Catalogue-like XML of exactly `size` bytes: varied enough that a reader
// which drops, repeats or reorders a piece changes the hash.
std::string makeBody(size_t size) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog name=\"tests\">\n";
  body.reserve(size);
  char line[160];
  for (unsigned i = 0; body.size() < size; ++i) {
    int n = std::snprintf(line, sizeof line,
                          "  <test code=\"T%07u\" name=\"Assay %u\" unit=\"mmol/L\" "
                          "material=\"%u\" price=\"%u.%02u\"/>\n",
                          i, i * 7919u % 100003u, i % 17u, i % 9973u, i % 100u);
    body.append(line, static_cast<size_t>(n));
  }
  const std::string tail = "</catalog>\n";
  body.resize(size - tail.size());
  body += tail;
  return body;
}

long residentKb() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

bool writeAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool readAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string readToEnd(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

bool startsWith(const std::string& s, const std::string& prefix) {
  return s.compare(0, prefix.size(), prefix) == 0;
}

// Each process of the benchmark goes by its own name, so that a profile
// (perf report --comm bench-ours) can tell them apart.
void nameProcess(const char* name) { prctl(PR_SET_NAME, name); }

// ---------------------------------------------------------------- the peer

// Runs in its own process until the control pipe closes. Commands: 'p' makes
// the copy of the large reply that the next catalogue request will take; each
// command is acknowledged with one byte once done, the first byte announcing
// that the peer listens.
[[noreturn]] void runPeer(std::string body, int control, int ack) {
  nameProcess("bench-peer");
  int status = 0;
  {
    const t::Reply big = t::http(200, std::move(body));
    std::mutex mu;
    t::Reply prepared;
    bool ready = false;
    t::TestPeer peer;
    peer.handle([&](const t::Received& r) -> t::Reply {
      if (startsWith(r.bytes, "POST /login.php ")) return t::loginOk();
      if (startsWith(r.bytes, "GET /logout.php ")) return t::logoutOk();
      if (startsWith(r.bytes, "GET " + kBigPath + " ")) {
        std::lock_guard<std::mutex> lock(mu);
        if (!ready) return big;  // unprepared: correct, only slower
        ready = false;
        return std::move(prepared);
      }
      if (startsWith(r.bytes, "GET " + kSmallPath + " ")) return t::http(200, kSmallBody);
      return t::http(404);
    });
    char c = 'r';
    if (!writeAll(ack, &c, 1)) status = 1;
    while (status == 0 && readAll(control, &c, 1)) {
      if (c == 'p') {
        t::Reply copy = big;
        std::lock_guard<std::mutex> lock(mu);
        prepared = std::move(copy);
        ready = true;
      }
      if (!writeAll(ack, &c, 1)) status = 1;
    }
  }  // the peer closes every connection and joins its threads here
  _exit(status);
}

class PeerProcess {
 public:
  bool start(std::string body) {
    int toPeer[2], fromPeer[2];
    if (pipe2(toPeer, O_CLOEXEC) != 0 || pipe2(fromPeer, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      close(toPeer[1]);
      close(fromPeer[0]);
      runPeer(std::move(body), toPeer[0], fromPeer[1]);
    }
    close(toPeer[0]);
    close(fromPeer[1]);
    control_ = toPeer[1];
    ack_ = fromPeer[0];
    char c;
    return readAll(ack_, &c, 1);
  }

  bool prepare() {
    char c = 'p';
    return writeAll(control_, &c, 1) && readAll(ack_, &c, 1) && c == 'p';
  }

  ~PeerProcess() {
    if (pid_ <= 0) return;
    close(control_);
    close(ack_);
    int status;
    waitpid(pid_, &status, 0);
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
  int ack_ = -1;
};

// ------------------------------------------------------------ our client

struct OurResult {
  char error[240] = "";
  double fetchSeconds = 0;  // GetDictionary alone, on a logged-in session
  Spent spent;  // by the fetch
  long baselineKb = 0;      // resident set just before GetDictionary
  long peakKb = 0;          // ru_maxrss just after it
  double checkSeconds = 0;  // spent checking the text: not the library's time
};

// A progress handler as a program's window would set one, minus the
// drawing: it takes the figures and lets the call go on.
int keepGoing(void* context, long long received, long long) {
  *static_cast<long long*>(context) = received;
  return 0;
}

OurResult fetchOnce(uint64_t expectedHash, bool withProgress) {
  OurResult out;
  int rc = -1;
  VexalInterface* session = login(t::kLogin.c_str(), t::kPassword.c_str(), &rc);
  if (rc != 0) {
    std::snprintf(out.error, sizeof out.error, "login returned %d", rc);
    logout(session);
    return out;
  }
  long long reported = -1;
  if (withProgress) setProgressHandler(session, keepGoing, &reported);
  out.baselineKb = residentKb();
  Clock::time_point start, end;
  char* text = nullptr;
  out.spent = spentOn([&] {
    start = Clock::now();
    text = GetDictionary(session, "tests", &rc);
    end = Clock::now();
  });
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  out.peakKb = usage.ru_maxrss;
  out.fetchSeconds = seconds(end - start);

  const Clock::time_point checkStart = Clock::now();
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  if (rc != 0 || text == nullptr) {
    std::snprintf(out.error, sizeof out.error, "GetDictionary returned %d%s", rc,
                  text == nullptr ? " and no text" : "");
  } else if (length != kBodyBytes) {
    std::snprintf(out.error, sizeof out.error, "GetDictionary returned %zu bytes, not %zu",
                  length, kBodyBytes);
  } else if (fnv1a(text, length) != expectedHash) {
    std::snprintf(out.error, sizeof out.error, "GetDictionary returned other bytes than sent");
  }
  if (withProgress && out.error[0] == '\0' && reported != static_cast<long long>(kBodyBytes)) {
    std::snprintf(out.error, sizeof out.error, "the progress handler last heard of %lld bytes",
                  reported);
  }
  out.checkSeconds = seconds(Clock::now() - checkStart);
  FreeString(text);
  logout(session);
  return out;
}

struct OurRun {
  OurResult result;
  double processSeconds = 0;  // fork, login, GetDictionary, logout, exit; no checking
};

OurRun runOurs(uint64_t expectedHash, bool withProgress = false) {
  OurRun run;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::snprintf(run.result.error, sizeof run.result.error, "pipe: %s", strerror(errno));
    return run;
  }
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    nameProcess("bench-ours");
    close(fds[0]);
    OurResult r = fetchOnce(expectedHash, withProgress);
    _exit(writeAll(fds[1], &r, sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  run.processSeconds = seconds(Clock::now() - start);
  if (pid < 0 || !readAll(fds[0], &run.result, sizeof run.result)) {
    std::snprintf(run.result.error, sizeof run.result.error,
                  "client process failed (status %d)", status);
  }
  run.processSeconds -= run.result.checkSeconds;
  close(fds[0]);
  return run;
}

// ------------------------------------------------------------------- curl

struct CurlRun {
  std::string error;
  double processSeconds = 0;  // exec, connect, handshake, transfer, exit
  double appconnect = 0;      // curl's time_appconnect: handshake done
  double total = 0;           // curl's time_total
  long peakKb = 0;            // the curl process's ru_maxrss
};

CurlRun runCurl(const std::string& path, size_t expectedBytes) {
  CurlRun run;
  const std::string url = "https://" + t::kHost + path;
  const std::string ca = t::pki().caFile;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    run.error = std::string("pipe: ") + strerror(errno);
    return run;
  }
  const Clock::time_point start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    execlp("curl", "curl", "-s", "-S", "-o", "/dev/null", "--cacert", ca.c_str(), "-w",
           "%{http_code} %{size_download} %{time_appconnect} %{time_total}", url.c_str(),
           static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  int status = 0;
  rusage usage{};
  if (pid > 0) wait4(pid, &status, 0, &usage);
  run.processSeconds = seconds(Clock::now() - start);
  run.peakKb = usage.ru_maxrss;
  const std::string report = readToEnd(fds[0]);
  close(fds[0]);

  int code = 0;
  unsigned long long size = 0;
  if (pid < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    run.error = "curl failed (wait status " + std::to_string(status) + ")";
  } else if (std::sscanf(report.c_str(), "%d %llu %lf %lf", &code, &size, &run.appconnect,
                         &run.total) != 4) {
    run.error = "unreadable curl report: " + report;
  } else if (code != 200 || size != expectedBytes) {
    run.error = "curl got status " + std::to_string(code) + " and " + std::to_string(size) +
                " bytes, not " + std::to_string(expectedBytes);
  }
  return run;
}

// ------------------------------------------------------------------ floor

struct FloorResult {
  char error[240] = "";
  double fetchSeconds = 0;  // request written to last byte read, on an open connection
  Spent spent;  // by the fetch
};

FloorResult runFloor(tandrel::bench::FloorClient::Buffer buffer) {
  FloorResult result;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    std::snprintf(result.error, sizeof result.error, "pipe: %s", strerror(errno));
    return result;
  }
  const pid_t pid = fork();
  if (pid == 0) {
    nameProcess(buffer == tandrel::bench::FloorClient::Buffer::kKept    ? "bench-floor"
                : buffer == tandrel::bench::FloorClient::Buffer::kFresh ? "bench-fresh"
                                                                        : "bench-piece");
    close(fds[0]);
    FloorResult r;
    tandrel::bench::FloorClient client(buffer);
    if (!client.open("127.0.0.1", 443, t::kHost)) {
      std::snprintf(r.error, sizeof r.error, "the floor client could not connect");
    } else {
      const std::string request = t::getRequest(kBigPath);
      long long got = -1;
      r.spent = spentOn([&] {
        const Clock::time_point start = Clock::now();
        got = client.exchange(request);
        r.fetchSeconds = seconds(Clock::now() - start);
      });
      if (got != static_cast<long long>(kBodyBytes)) {
        std::snprintf(r.error, sizeof r.error, "the floor client got %lld bytes, not %zu", got,
                      kBodyBytes);
      }
    }
    _exit(writeAll(fds[1], &r, sizeof r) ? 0 : 1);
  }
  close(fds[1]);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  if (pid < 0 || !readAll(fds[0], &result, sizeof result)) {
    std::snprintf(result.error, sizeof result.error, "floor process failed (status %d)",
                  status);
  }
  close(fds[0]);
  return result;
}

// -------------------------------------------------------------- reporting

struct Stat {
  double median, min, max;
};

Stat stat(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  const double median = n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  return {median, v.front(), v.back()};
}

void printMs(const char* label, const std::vector<double>& s) {
  const Stat st = stat(s);
  std::printf("  %-58s %8.1f ms  (%.1f .. %.1f)\n", label, st.median * 1e3, st.min * 1e3,
              st.max * 1e3);
}

void printSpent(const char* label, const std::vector<Spent>& spent) {
  std::vector<double> cpu, system, faults;
  for (const Spent& s : spent) {
    cpu.push_back(s.cpuSeconds * 1e3);
    system.push_back(s.systemSeconds * 1e3);
    faults.push_back(static_cast<double>(s.pageFaults));
  }
  const Stat c = stat(cpu), k = stat(system), f = stat(faults);
  std::printf("  %-34s %6.1f ms (%.1f .. %.1f), kernel %5.1f ms, %6.0f faults (%.0f .. %.0f)\n",
              label, c.median, c.min, c.max, k.median, f.median, f.min, f.max);
}

void printMb(const char* label, const std::vector<double>& kb) {
  const Stat st = stat(kb);
  std::printf("  %-58s %8.1f MB  (%.1f .. %.1f)\n", label, st.median * 1024 / 1e6,
              st.min * 1024 / 1e6, st.max * 1024 / 1e6);
}

void printRatio(const char* label, double ours, double theirs, double goal) {
  const double ratio = ours / theirs;
  std::printf("  %-58s %8.2f   goal <= %.2f: %s\n", label, ratio, goal,
              ratio <= goal ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  t::Sandbox sandbox;
  if (!sandbox.enter()) return 1;  // must come first, while single-threaded

  int rounds = kDefaultRounds;
  if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));

  std::string body = makeBody(kBodyBytes);
  const uint64_t hash = fnv1a(body.data(), body.size());
  PeerProcess peer;
  if (!peer.start(std::move(body))) {
    std::fprintf(stderr, "response_bench: the peer process did not start\n");
    return 1;
  }
  // The body lives on in the peer only: released here (an unmapped block of
  // this size), it is not in the pages our client children inherit.
  std::string().swap(body);

  std::vector<double> ourFetch, ourProcess, ourExtraKb, ourBaselineKb, watchedFetch;
  std::vector<double> pairedWithout, pairedWith;  // the handler's pairs
  std::vector<double> curlProcess, curlTotal, curlTransfer, curlPeakKb, curlExtraKb;
  std::vector<double> floorFetch, freshFetch, onePieceFetch;
  std::vector<Spent> ourSpent, floorSpent, freshSpent, onePieceSpent;
  bool failed = false;
  auto fail = [&failed](const std::string& what) {
    std::fprintf(stderr, "response_bench: %s\n", what.c_str());
    failed = true;
  };

  // Round 0 warms caches, the dynamic loader and the peer; it is not counted.
  for (int round = 0; round <= rounds && !failed; ++round) {
    OurRun ours, watched;
    CurlRun curl;
    FloorResult floorRun, fresh, onePiece;
    using Buffer = tandrel::bench::FloorClient::Buffer;
    for (int turn = 0; turn < 6; ++turn) {
      if (!peer.prepare()) {
        fail("the peer process stopped answering");
        break;
      }
      switch ((turn + round) % 6) {
        case 0: ours = runOurs(hash); break;
        case 5: watched = runOurs(hash, true); break;
        case 1: curl = runCurl(kBigPath, kBodyBytes); break;
        case 2: floorRun = runFloor(Buffer::kKept); break;
        case 3: fresh = runFloor(Buffer::kFresh); break;
        default: onePiece = runFloor(Buffer::kOnePiece); break;
      }
    }
    if (failed) break;
    const CurlRun small = runCurl(kSmallPath, kSmallBody.size());
    if (ours.result.error[0] != '\0') fail(ours.result.error);
    if (watched.result.error[0] != '\0') fail(watched.result.error);
    if (!curl.error.empty()) fail(curl.error);
    if (floorRun.error[0] != '\0') fail(floorRun.error);
    if (fresh.error[0] != '\0') fail(fresh.error);
    if (onePiece.error[0] != '\0') fail(onePiece.error);
    if (!small.error.empty()) fail(small.error);
    for (int pair = 0; pair < kHandlerPairs && !failed; ++pair) {
      OurRun side[2];
      for (int turn = 0; turn < 2 && !failed; ++turn) {
        const bool withHandler = (turn + pair + round) % 2 == 1;
        if (!peer.prepare()) {
          fail("the peer process stopped answering");
          break;
        }
        side[withHandler] = runOurs(hash, withHandler);
        if (side[withHandler].result.error[0] != '\0') fail(side[withHandler].result.error);
      }
      if (failed || round == 0) continue;
      pairedWithout.push_back(side[0].result.fetchSeconds * 1e3);
      pairedWith.push_back(side[1].result.fetchSeconds * 1e3);
    }
    if (failed || round == 0) continue;

    ourFetch.push_back(ours.result.fetchSeconds);
    watchedFetch.push_back(watched.result.fetchSeconds);
    ourProcess.push_back(ours.processSeconds);
    ourBaselineKb.push_back(static_cast<double>(ours.result.baselineKb));
    ourExtraKb.push_back(static_cast<double>(ours.result.peakKb - ours.result.baselineKb));
    curlProcess.push_back(curl.processSeconds);
    curlTotal.push_back(curl.total);
    curlTransfer.push_back(curl.total - curl.appconnect);
    floorFetch.push_back(floorRun.fetchSeconds);
    freshFetch.push_back(fresh.fetchSeconds);
    onePieceFetch.push_back(onePiece.fetchSeconds);
    ourSpent.push_back(ours.result.spent);
    floorSpent.push_back(floorRun.spent);
    freshSpent.push_back(fresh.spent);
    onePieceSpent.push_back(onePiece.spent);
    curlPeakKb.push_back(static_cast<double>(curl.peakKb));
    curlExtraKb.push_back(static_cast<double>(curl.peakKb - small.peakKb));
  }
  if (failed) return 1;

  const double body_mb = static_cast<double>(kBodyBytes) / 1e6;
  std::printf("response path: %zu-byte catalogue over TLS from a local peer, %d rounds "
              "(+1 warm-up), median (min .. max)\n",
              kBodyBytes, rounds);
  std::printf("time\n");
  printMs("ours: GetDictionary on a logged-in session", ourFetch);
  printMs("ours: GetDictionary with a progress handler returning 0", watchedFetch);
  printMs("ours: process (fork, login, GetDictionary, logout, exit)", ourProcess);
  printMs("curl: process (exec, connect, handshake, transfer, exit)", curlProcess);
  printMs("curl: its time_total (connect, handshake, transfer)", curlTotal);
  printMs("curl: time_total - time_appconnect (request to last byte)", curlTransfer);
  printMs("floor client (kept buffer): request to last byte", floorFetch);
  printMs("floor client (buffer fresh from the system)", freshFetch);
  printMs("floor client (keeping nothing: the transport alone)", onePieceFetch);
  std::printf("what the fetch cost the client besides the clock: processor time (user and\n"
              "system), of it in the kernel, and memory pages faulted in; median (min .. max)\n");
  printSpent("ours: GetDictionary", ourSpent);
  printSpent("floor client (kept buffer)", floorSpent);
  printSpent("floor client (fresh buffer)", freshSpent);
  printSpent("floor client (keeping nothing)", onePieceSpent);
  std::printf("ratio ours/curl and ours/floor (below 1: faster)\n");
  const double fetch = stat(ourFetch).median;
  std::printf("  %-58s %8.2f   (for information)\n", "GetDictionary / floor client, kept buffer",
              fetch / stat(floorFetch).median);
  printRatio("GetDictionary / floor client, fresh buffer", fetch, stat(freshFetch).median, 1.0);
  std::printf("  %-58s %8.2f   (for comparison)\n", "GetDictionary / floor client keeping nothing",
              fetch / stat(onePieceFetch).median);
  printRatio("GetDictionary / curl process", fetch, stat(curlProcess).median, 1.0);
  std::printf("  %-58s %8.2f   (for information)\n", "GetDictionary / curl time_total",
              fetch / stat(curlTotal).median);
  std::printf("  %-58s %8.2f   (for information)\n", "GetDictionary / curl request to last byte",
              fetch / stat(curlTransfer).median);
  printRatio("our process / curl process", stat(ourProcess).median, stat(curlProcess).median,
             1.0);
  std::printf("  %-58s %8.2f   (for information; the goal is judged on %zu pairs below)\n",
              "GetDictionary with progress handler / without", stat(watchedFetch).median / fetch,
              pairedWith.size());
  std::printf("peak memory (body: %.1f MB)\n", body_mb);
  printMb("ours: resident set before GetDictionary", ourBaselineKb);
  printMb("ours: peak during GetDictionary above that", ourExtraKb);
  printMb("curl: peak of the whole process", curlPeakKb);
  printMb("curl: peak above curl fetching a tiny answer", curlExtraKb);
  const double multiple = stat(ourExtraKb).median * 1024 / static_cast<double>(kBodyBytes);
  const bool memoryMet = multiple <= 1.1;
  std::printf("  %-58s %8.2f x body   goal <= 1.10: %s\n", "ours: peak above baseline", multiple,
              memoryMet ? "met" : "MISSED");
  std::printf("summary: time ratio %.2f (GetDictionary / curl process), memory %.2f x body\n",
              fetch / stat(curlProcess).median, multiple);
  namespace b = tandrel::bench;
  // A library must hand its caller memory of its own, so the floor with a
  // fresh buffer is the goal's reference; the kept buffer is shown beside it.
  b::tableRow("GetDictionary, 50 MB answer", fetch * 1e3, "ms", "floor client, fresh buffer",
              stat(freshFetch).median * 1e3, 1.0);
  b::tableRow("GetDictionary, 50 MB answer", fetch * 1e3, "ms", "curl process",
              stat(curlProcess).median * 1e3, 1.0);
  b::tableRowInfo("GetDictionary, 50 MB answer", fetch * 1e3, "ms", "floor client, kept buffer",
                  stat(floorFetch).median * 1e3);
  b::tableRowInfo("GetDictionary, 50 MB answer", fetch * 1e3, "ms", "curl time_total",
                  stat(curlTotal).median * 1e3);
  b::tableRowPaired("GetDictionary, 50 MB, progress handler", pairedWith, "ms",
                    "the same without a handler", pairedWithout, 1.02);
  b::tableRow("GetDictionary peak memory", stat(ourExtraKb).median * 1024 / 1e6, "MB",
              "body size", kBodyBytes / 1e6, 1.1);
  return 0;
}
