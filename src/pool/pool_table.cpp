// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "pool/pool_table.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/files.h"

namespace tandrel {
namespace {

// The key leads with the owner, so that a session's count and its take of
// the lowest number read only its own rows. The same number may stand
// once for each owner: two services, or two accounts, may well issue
// equal numbers, and none of them may be turned away.
constexpr char kCreateTable[] =
    "create table if not exists orders (orderno varchar(10) not null,"
    " account text not null default '', host text not null default '',"
    " primary key (account, host, orderno)) without rowid;";
// The older layout held numbers alone: they are kept, with unknown owner.
constexpr char kRebuild[] =
    "create table orders_with_owners (orderno varchar(10) not null,"
    " account text not null default '', host text not null default '',"
    " primary key (account, host, orderno)) without rowid;"
    "insert into orders_with_owners (orderno)"
    " select orderno from orders where orderno is not null;"
    "drop table orders;"
    "alter table orders_with_owners rename to orders;";
constexpr char kCount[] = "select count(*) from orders where account = ?1 and host = ?2;";
// A change to one row, rolled back: enough to make SQLite open whatever it
// would have to write to at a commit.
constexpr char kProbeChange[] =
    "insert or replace into orders (orderno, account, host) values ('', '', '');";
constexpr char kInsert[] =
    "insert or ignore into orders (orderno, account, host) values (?1, ?2, ?3);";
// How long a statement on the caller's connection waits for another
// connection (this process or another) to release the file before it gives
// up.
constexpr int kBusyTimeoutMs = 10000;

enum class Layout { kOwners, kNumbersAlone, kUnknown };

// Which layout the table has. Only SQLite's own word that the owner columns
// are missing means the older layout: a probe that failed for another reason
// (memory, a lock on the schema) tells nothing, and rebuilding a current
// table would set every number aside with an unknown owner.
Layout tableLayout(sqlite3* db) {
  sqlite3_stmt* probe = nullptr;
  const int code = sqlite3_prepare_v2(db, "select account, host from orders limit 0;", -1,
                                      &probe, nullptr);
  sqlite3_finalize(probe);
  if (code == SQLITE_OK) return Layout::kOwners;
  if (code == SQLITE_ERROR && std::strstr(sqlite3_errmsg(db), "no such column") != nullptr) {
    return Layout::kNumbersAlone;
  }
  return Layout::kUnknown;
}

// Ends the transaction in progress, if any, keeping nothing of it.
void rollback(sqlite3* db) {
  if (sqlite3_get_autocommit(db) == 0) sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
}

// Why a write failed, its transaction rolled back however the telling ends:
// the text is made first (the rollback would replace SQLite's message), and
// memory running out while making it still leaves no transaction open to
// hold the file's lock for the rest of the session.
std::string failedWrite(sqlite3* db, int code) {
  struct RollBack {
    sqlite3* db;
    ~RollBack() { rollback(db); }
  } atEnd{db};
  return poolFailure(db, code);
}

void bindOwner(sqlite3_stmt* statement, const PoolOwner& owner) {
  sqlite3_bind_text(statement, 2, owner.account.data(), static_cast<int>(owner.account.size()),
                    SQLITE_STATIC);
  sqlite3_bind_text(statement, 3, owner.host.data(), static_cast<int>(owner.host.size()),
                    SQLITE_STATIC);
}

}  // namespace

sqlite3* openPoolDatabase(const char* path, std::string* failure) {
  // SQLite reads a file name as UTF-8 on every system; a path the caller
  // gave in Windows' ANSI code page is made UTF-8 first.
  const std::string file = pathAsUtf8(path);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    if (failure != nullptr) {
      // The full path as UTF-8, like every text the library gives, also where
      // the working directory is named outside ASCII.
      std::error_code unknown;
      std::filesystem::path where =
          std::filesystem::absolute(std::filesystem::u8path(file), unknown);
      *failure = (unknown ? file : where.u8string()) + " cannot be opened: " +
                 (db != nullptr ? sqlite3_errmsg(db) : "out of memory");
    }
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Write-ahead logging makes a commit one appended, synced log record, and
  // FULL syncs that record before the commit returns: a number handed out
  // stays gone after a crash or power loss.
  sqlite3_exec(db, "pragma journal_mode=wal;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "pragma synchronous=full;", nullptr, nullptr, nullptr);
  return db;
}

std::string createPoolTable(sqlite3* db) {
  int code = sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? "" : poolFailure(db, code);
}

std::string bringToCurrentLayout(sqlite3* db) {
  if (tableLayout(db) == Layout::kOwners) return "";
  int code = sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr);
  // Another connection may have rebuilt it while this one waited.
  Layout layout = code == SQLITE_OK ? tableLayout(db) : Layout::kUnknown;
  if (layout == Layout::kNumbersAlone) {
    code = sqlite3_exec(db, kRebuild, nullptr, nullptr, nullptr);
  } else if (layout == Layout::kUnknown && code == SQLITE_OK) {
    code = sqlite3_errcode(db);  // the failed probe's, never SQLITE_OK
  }
  if (code == SQLITE_OK) code = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? "" : failedWrite(db, code);
}

std::optional<long long> countOwned(sqlite3* db, const PoolOwner& owner) {
  sqlite3_stmt* count = nullptr;
  std::optional<long long> result;
  if (sqlite3_prepare_v2(db, kCount, -1, &count, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(count, 1, owner.account.data(), static_cast<int>(owner.account.size()),
                      SQLITE_STATIC);
    sqlite3_bind_text(count, 2, owner.host.data(), static_cast<int>(owner.host.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(count) == SQLITE_ROW) result = sqlite3_column_int64(count, 0);
  }
  sqlite3_finalize(count);
  return result;
}

std::string probeWrite(sqlite3* db) {
  if (sqlite3_db_readonly(db, "main") == 1) return poolFailure(db, SQLITE_READONLY);
  std::string why = beginWrite(db);
  if (!why.empty()) return why;
  int code = sqlite3_exec(db, kProbeChange, nullptr, nullptr, nullptr);
  if (code != SQLITE_OK) return failedWrite(db, code);
  rollback(db);
  return "";
}

std::string beginWrite(sqlite3* db) {
  int code = sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? "" : poolFailure(db, code);
}

std::string insertAndCommit(sqlite3* db, const PoolOwner& owner,
                            const std::vector<std::string>& numbers) {
  sqlite3_stmt* insert = nullptr;
  int code = sqlite3_prepare_v2(db, kInsert, -1, &insert, nullptr);
  if (code == SQLITE_OK) bindOwner(insert, owner);
  for (size_t i = 0; code == SQLITE_OK && i < numbers.size(); ++i) {
    sqlite3_bind_text(insert, 1, numbers[i].data(), static_cast<int>(numbers[i].size()),
                      SQLITE_STATIC);
    code = sqlite3_step(insert);
    if (code == SQLITE_DONE) code = SQLITE_OK;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (code == SQLITE_OK) code = sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
  return code == SQLITE_OK ? "" : failedWrite(db, code);
}

bool compactionDue(const std::string& path, std::chrono::steady_clock::time_point now,
                   std::chrono::milliseconds cycle) {
  // One entry per pool file this process has used: a handful at most. Never
  // destroyed: a refill thread may still be here while a program that
  // returned from main with a pool session open runs its static destructors.
  struct Done {
    std::mutex mutex;
    std::map<std::string, std::chrono::steady_clock::time_point> at;
  };
  static Done* const done = new Done;
  std::lock_guard<std::mutex> lock(done->mutex);
  auto [entry, first] = done->at.try_emplace(path, now);
  if (!first && now - entry->second < cycle * 9 / 10) return false;
  entry->second = now;
  return true;
}

void compactPool(sqlite3* db, std::chrono::milliseconds cycle) {
  const char* path = sqlite3_db_filename(db, "main");
  if (path != nullptr && *path != '\0' &&
      !compactionDue(path, std::chrono::steady_clock::now(), cycle)) {
    return;
  }
  sqlite3_exec(db, "vacuum;", nullptr, nullptr, nullptr);
}

std::string poolFailure(sqlite3* db, int code) {
  const char* path = sqlite3_db_filename(db, "main");
  std::string file = path != nullptr && *path != '\0' ? path : "orders.db";
  switch (code & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return file + " is kept locked by another connection to it";
    case SQLITE_READONLY:
      return file + " cannot be written: the file or its folder is read-only to this program";

    default:
      return file + " cannot be written: " + sqlite3_errmsg(db);
  }
}

BusyWait::BusyWait(sqlite3* db, const std::atomic<bool>& runningFlag) : running(runningFlag) {
  sqlite3_busy_handler(db, &BusyWait::onBusy, this);
}

void BusyWait::allow(std::chrono::milliseconds wait, bool stopEndsIt) {
  deadline = std::chrono::steady_clock::now() + wait;
  endsOnStop = stopEndsIt;
}

int BusyWait::onBusy(void* self, int attempts) {
  auto* wait = static_cast<BusyWait*>(self);
  if (wait->endsOnStop && !wait->running) return 0;
  auto now = std::chrono::steady_clock::now();
  if (now >= wait->deadline) return 0;
  // Short naps first, as most locks are held for one commit; then longer
  // ones, so that a file kept locked for long costs little.
  auto nap = std::chrono::milliseconds(attempts < 10 ? 2 : 20);
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(nap, wait->deadline - now));
  return 1;
}

}  // namespace tandrel
