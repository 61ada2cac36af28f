// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A working day over a slow link. A laboratory's service is tens of
// milliseconds away, so what its users wait for is round trips, not
// processor time. Between the library and the substitute service
// (tandrel-lab-service, started here) sits a relay (delay_relay.h) that
// delays every byte by 20 ms each way, carries 1 MB/s each way and makes a
// new connection wait one round trip before it carries anything.
//
// The day (working_day.h) is walked by the library and by curl's command
// line, rounds alternating which goes first, and each is set against the
// floor: the round trips the day needs at the least (for each of its two
// connections one TCP set-up and one TLS 1.3 handshake, then one round trip
// per request) plus its bytes at the link's rate, the fewer of the two
// walks' bytes each way, plus the time the service itself spends answering
// (no client can go below it: checking a password alone takes it over a
// tenth of a second), measured as curl's day on the relay with no delay. The service keeps an idle
// connection for 1 s and the day pauses for 2 s, so its second connection is needed by anyone.
//
// Printed beside the times: what the relay saw of each walk (connections,
// handshakes, sessions offered for resumption, the client's flights and
// pieces, bytes each way) and how often the caller had to reconnect.
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "../bench_table.h"
#include "delay_relay.h"
#include "lab_service.h"
#include "pki.h"
#include "sandbox.h"
#include "tandrel.h"
#include "temp_files.h"
#include "working_day.h"

namespace {

namespace b = tandrel::bench;
namespace t = tandrel::test;

constexpr int kDefaultRounds = 5;
constexpr uint16_t kServicePort = 8443;
constexpr uint16_t kPausePort = 8081;
constexpr int kKeepAliveSeconds = 1;
constexpr std::chrono::milliseconds kPause(2000);
constexpr std::chrono::microseconds kOneWay(20000);
constexpr double kBytesPerSecond = 1e6;
const char kLogin[] = "lab01";
const char kPassword[] = "day-password";

// Takes the lowest number out of the pool file, as the library's pool does;
// "" when there is none.
std::string takeNumber(const std::string& poolFile) {
  sqlite3* db = nullptr;
  std::string number;
  if (sqlite3_open(poolFile.c_str(), &db) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* take = nullptr;
    if (sqlite3_prepare_v2(db,
                           "delete from orders where orderno = (select min(orderno) from orders) "
                           "returning orderno;",
                           -1, &take, nullptr) == SQLITE_OK &&
        sqlite3_step(take) == SQLITE_ROW) {
      number = reinterpret_cast<const char*>(sqlite3_column_text(take, 0));
      sqlite3_step(take);
    }
    sqlite3_finalize(take);
  }
  sqlite3_close(db);
  return number;
}

int stocked(const std::string& poolFile) {
  sqlite3* db = nullptr;
  int count = -1;
  if (sqlite3_open(poolFile.c_str(), &db) == SQLITE_OK) {
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(db, "select count(*) from orders;", -1, &query, nullptr) == SQLITE_OK &&
        sqlite3_step(query) == SQLITE_ROW) {
      count = sqlite3_column_int(query, 0);
    }
    sqlite3_finalize(query);
  }
  sqlite3_close(db);
  return count;
}

struct Walk {
  std::vector<double> seconds;
  b::DelayRelay::Counts counts;  // of the last round
  int callerReconnects = 0;      // of the last round
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void printTimes(const char* label, const std::vector<double>& s) {
  std::printf("  %-52s %8.1f ms  (%.1f .. %.1f)\n", label, median(s) * 1e3,
              *std::min_element(s.begin(), s.end()) * 1e3,
              *std::max_element(s.begin(), s.end()) * 1e3);
}

void printCounts(const char* label, const b::DelayRelay::Counts& c) {
  std::printf(
      "  %-8s %2ld connections, %2ld handshakes (%ld offering a session), %3ld client "
      "flights, %3ld client pieces, %ld server pieces, %lld bytes up, %lld bytes down\n",
      label, c.connections, c.handshakes, c.resumptionOffers, c.clientFlights, c.clientPieces,
      c.serverPieces, c.bytesUp, c.bytesDown);
}

}  // namespace

int main(int argc, char** argv) {
  t::Sandbox sandbox;
  if (!sandbox.enter()) return 1;  // must come first, while single-threaded
  // Arguments: the rounds, then the delay each way in milliseconds.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
  const std::chrono::microseconds oneWay =
      argc > 2 ? std::chrono::milliseconds(std::max(0, std::atoi(argv[2]))) : kOneWay;

  t::TempDir work;
  const std::string poolFile = work.path() + "/orders.db";
  if (mkdir((work.path() + "/reports").c_str(), 0700) != 0 || chdir(work.path().c_str()) != 0) {
    std::fprintf(stderr, "slowlink_bench: no working directory\n");
    return 1;
  }
  b::LabService service;
  if (!service.start(work.path(), kServicePort, t::pki().certFile(t::Identity::Localhost),
                     t::pki().keyFile(t::Identity::Localhost), kKeepAliveSeconds, kLogin,
                     kPassword)) {
    return 1;
  }
  b::DelayRelay::Settings link;
  link.listenPort = 443;
  link.serverPort = kServicePort;
  link.oneWay = oneWay;
  link.bytesPerSecond = kBytesPerSecond;
  b::DelayRelay relay(link);
  b::PauseListener pause(kPausePort, kPause);
  setServiceHost("localhost");
  const b::DayPlan plan{kLogin, kPassword, "localhost", t::pki().caFile, work.path() + "/reports/",
                        kPause};

  // The first day stocks the pool (its refill thread fetches in the
  // background); it and curl's first day warm the service and are not counted.
  Walk ours, curl, service_;
  bool failed = false;
  // The service's own time: curl's day with no delay on the link.
  auto walkWithoutDelay = [&] {
    relay.setOneWay(std::chrono::microseconds(0));
    const std::string number = takeNumber(poolFile);
    b::DayResult day = number.empty() ? b::DayResult{"the pool holds no number for curl's day"}
                                      : b::walkCurlDay(plan, number, pause);
    relay.setOneWay(oneWay);
    if (!day.error.empty()) {
      std::fprintf(stderr, "slowlink_bench: curl's day without delay: %s\n", day.error.c_str());
      failed = true;
    }
    service_.seconds.push_back(day.seconds);
  };
  auto walk = [&](bool oursNow, bool counted) {
    relay.resetCounts();
    b::DayResult day;
    if (oursNow) {
      day = b::walkOurDay(plan);
    } else {
      const std::string number = takeNumber(poolFile);
      day = number.empty() ? b::DayResult{"the pool holds no number for curl's day"}
                           : b::walkCurlDay(plan, number, pause);
    }
    // Whatever the client still sends as it closes reaches the relay.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!day.error.empty()) {
      std::fprintf(stderr, "slowlink_bench: %s day: %s\n", oursNow ? "our" : "curl's",
                   day.error.c_str());
      failed = true;
      return;
    }
    if (!counted) return;
    Walk& into = oursNow ? ours : curl;
    into.seconds.push_back(day.seconds);
    into.counts = relay.counts();
    into.callerReconnects = day.callerReconnects;
  };
  walk(true, false);
  if (!failed && stocked(poolFile) < 100) {
    std::fprintf(stderr, "slowlink_bench: the pool was not stocked (%d numbers)\n",
                 stocked(poolFile));
    return 1;
  }
  walk(false, false);
  for (int round = 0; round < rounds && !failed; ++round) {
    walk(round % 2 == 0, true);
    walk(round % 2 != 0, true);
    if (!failed) walkWithoutDelay();
  }
  if (failed) return 1;

  const double rtt = std::chrono::duration<double>(relay.roundTrip()).count();
  const int floorTrips = 2 * b::kDayConnections + b::kDayRequests;
  const long long floorBytes = std::min(ours.counts.bytesUp, curl.counts.bytesUp) +
                               std::min(ours.counts.bytesDown, curl.counts.bytesDown);
  const double linkFloor = floorTrips * rtt + static_cast<double>(floorBytes) / kBytesPerSecond;
  const double serviceSeconds = median(service_.seconds);
  const double floorSeconds = linkFloor + serviceSeconds;

  std::printf(
      "a working day over a slow link: %.0f ms each way (%.0f ms a round trip), %.1f MB/s "
      "each way; the service keeps an idle connection %d s, the day pauses %.1f s\n",
      rtt / 2 * 1e3, rtt * 1e3, kBytesPerSecond / 1e6, kKeepAliveSeconds,
      std::chrono::duration<double>(kPause).count());
  std::printf("the day without its pause, %d rounds each (+1 warm-up), median (min .. max)\n",
              rounds);
  printTimes("ours: through the library", ours.seconds);
  printTimes("curl: the same requests, one process, --next", curl.seconds);
  printTimes("curl's day with no delay (the service's own time)", service_.seconds);
  std::printf("  %-52s %8.1f ms\n", "floor: round trips and bytes", linkFloor * 1e3);
  std::printf(
      "    = (%d connections x 2 (TCP, TLS 1.3) + %d requests) x %.0f ms + %lld bytes "
      "at %.1f MB/s\n",
      b::kDayConnections, b::kDayRequests, rtt * 1e3, floorBytes, kBytesPerSecond / 1e6);
  std::printf("  %-52s %8.1f ms\n", "floor with the service's own time (the goal's)",
              floorSeconds * 1e3);
  std::printf(
      "what the relay saw of one day (the last round); a flight is what a client sends "
      "after it last heard from the server, so each costs a round trip\n");
  printCounts("ours:", ours.counts);
  printCounts("curl:", curl.counts);
  std::printf(
      "  %-8s %2d connections, %2d handshakes, %3d client flights (one hello and one per "
      "request)\n",
      "floor:", b::kDayConnections, b::kDayConnections, b::kDayConnections + b::kDayRequests);
  std::printf("  our caller reconnected %d time(s) after the pause\n", ours.callerReconnects);

  const double oursMs = median(ours.seconds) * 1e3;
  const std::string dayRow =
      "working day, " + std::to_string(std::lround(rtt * 1e3)) + " ms round trips";
  b::tableRow(dayRow.c_str(), oursMs, "ms", "floor: trips, bytes, service", floorSeconds * 1e3,
              1.1);
  b::tableRow(dayRow.c_str(), oursMs, "ms", "curl --next, one process", median(curl.seconds) * 1e3,
              1.0);
  b::tableRowInfo(dayRow.c_str(), oursMs, "ms", "round trips + bytes alone", linkFloor * 1e3);
  b::tableRowInfo("working day: connections", static_cast<double>(ours.counts.connections), "",
                  "floor", b::kDayConnections);
  b::tableRowInfo("working day: TLS handshakes", static_cast<double>(ours.counts.handshakes), "",
                  "floor", b::kDayConnections);
  // The second connection, after the pause, offers the TLS session of the
  // first: the relay sees the offer in its hello.
  b::tableRowAtLeast("working day: reopened, offering a session",
                     static_cast<double>(ours.counts.resumptionOffers), "",
                     "connections after the first", b::kDayConnections - 1, 1.0);
  b::tableRowInfo("working day: client flights", static_cast<double>(ours.counts.clientFlights), "",
                  "floor", b::kDayConnections + b::kDayRequests);
  return 0;
}
