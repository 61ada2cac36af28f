// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What a number costs. GetNextOrder from a stocked pool is one durable
// commit, so its floor is one durable write: a write and an fsync of a file
// on the same file system. A refill stores 500 numbers in one transaction, so
// its floor is the least work that stores 500 rows durably in the same table
// with the same settings (write-ahead log, synchronous=full): one
// transaction of 500 inserts through one statement prepared once, and one
// commit. Each benchmark is printed with its floor and the ratio, all
// measured in this run; one committed row is printed for comparison.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "../bench_table.h"
#include "pool/order_pool.h"
#include "pool/refill.h"
#include "sandbox.h"
#include "session/private_vexal.h"
#include "session_fixture.h"

namespace {

using tandrel::test::Received;

// The test session's account and service host: the numbers are its own.
const tandrel::PoolOwner kOwner{tandrel::test::kLogin, tandrel::test::kHost};

// Numbers nobody has used yet in this run.
long long nextNumber = 1000000000;

std::vector<std::string> freshNumbers(int count) {
  std::vector<std::string> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(std::to_string(nextNumber++));
  return numbers;
}

void BM_DurableWrite(benchmark::State& state) {
  int fd = open("durable-write.bin", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const char record[16] = "2612160001\n";
  for (auto _ : state) {
    if (pwrite(fd, record, sizeof record, 0) != sizeof record || fsync(fd) != 0) {
      state.SkipWithError("write failed");
    }
  }
  close(fd);
}

void BM_GetNextOrder(benchmark::State& state) {
  tandrel::test::TestPeer peer;
  peer.handle([](const Received& r) {
    return r.bytes.rfind("POST /login.php", 0) == 0 ? tandrel::test::loginOk()
                                                    : tandrel::test::logoutOk();
  });
  // A pool the size it has in use: restocked (untimed) before it runs low,
  // so the refill thread never fetches.
  sqlite3* db = tandrel::openPoolDatabase("orders.db");
  tandrel::createPoolTable(db);
  auto restock = [&] { tandrel::storeOrderNumbers(db, kOwner, freshNumbers(500)); };
  restock();
  int code = -1;
  tandrel::PrivateVexal session(tandrel::test::kLogin, tandrel::test::kPassword, &code, true);
  int taken = 0;
  for (auto _ : state) {
    char* number = session.GetNextOrder(&code);
    if (code != 0) state.SkipWithError("no number");
    free(number);
    if (++taken % 400 == 0) {
      state.PauseTiming();
      restock();
      state.ResumeTiming();
    }
  }
  sqlite3_close(db);
}

void BM_CommitOneRow(benchmark::State& state) {
  sqlite3* db = tandrel::openPoolDatabase("orders.db");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into orders (orderno, account, host) values (?1, 'lab01', 'localhost');",
                     -1, &insert, nullptr);
  sqlite3_exec(db, "delete from orders;", nullptr, nullptr, nullptr);
  for (auto _ : state) {
    std::string number = std::to_string(nextNumber++);
    sqlite3_bind_text(insert, 1, number.data(), static_cast<int>(number.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError("insert failed");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void BM_Insert500OneCommit(benchmark::State& state) {
  sqlite3* db = tandrel::openPoolDatabase("orders.db");
  tandrel::createPoolTable(db);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "insert into orders (orderno, account, host) values (?1, 'lab01', 'localhost');",
                     -1, &insert, nullptr);
  for (auto _ : state) {
    state.PauseTiming();
    // The same starting point as the refill's: an emptied table.
    sqlite3_exec(db, "delete from orders;", nullptr, nullptr, nullptr);
    std::vector<std::string> numbers = freshNumbers(500);
    state.ResumeTiming();
    bool stored = sqlite3_exec(db, "begin;", nullptr, nullptr, nullptr) == SQLITE_OK;
    for (const std::string& number : numbers) {
      sqlite3_bind_text(insert, 1, number.data(), static_cast<int>(number.size()), SQLITE_STATIC);
      stored = stored && sqlite3_step(insert) == SQLITE_DONE;
      sqlite3_reset(insert);
    }
    stored = stored && sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!stored) state.SkipWithError("insert failed");
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}

void BM_Refill500(benchmark::State& state) {
  sqlite3* db = tandrel::openPoolDatabase("orders.db");
  for (auto _ : state) {
    state.PauseTiming();
    // As in use: the pool is nearly empty when a refill comes.
    sqlite3_exec(db, "delete from orders;", nullptr, nullptr, nullptr);
    std::vector<std::string> numbers = freshNumbers(500);
    state.ResumeTiming();
    tandrel::storeOrderNumbers(db, kOwner, numbers);
  }
  sqlite3_close(db);
}

BENCHMARK(BM_DurableWrite)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_GetNextOrder)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_CommitOneRow)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Insert500OneCommit)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_Refill500)->MinTime(2.0)->UseRealTime();

// Keeps each benchmark's time per iteration for the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times[run.run_name.function_name] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  tandrel::test::Sandbox sandbox;
  if (!sandbox.enter()) return 1;
  // The pool file and the floor's file share one directory, so one file system.
  std::string dir = (std::filesystem::current_path() / "pool-bench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  std::filesystem::current_path(dir);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  // The library's progress lines would interleave with the table.
  std::freopen("/dev/null", "w", stderr);
  benchmark::RunSpecifiedBenchmarks(&reporter);

  auto us = [&](const char* name) { return reporter.times[name] / 1e3; };
  tandrel::bench::tableRow("GetNextOrder from a stocked pool", us("BM_GetNextOrder"), "us",
                           "write + fsync", us("BM_DurableWrite"), 2.0);
  tandrel::bench::tableRow("refill of 500 numbers", us("BM_Refill500"), "us",
                           "500 inserts, one commit", us("BM_Insert500OneCommit"), 1.2);
  std::printf("refill of 500 numbers / commit of one row: %.2f (for comparison)\n",
              us("BM_Refill500") / us("BM_CommitOneRow"));
  std::filesystem::current_path("..");
  std::filesystem::remove_all(dir);
  return 0;
}
