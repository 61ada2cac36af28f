// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The table of free order numbers in orders.db: its layout, and every
// statement the pool runs on it.
//
// Each row is one number with the account and service host it was issued
// for; a session only ever takes numbers of its own account and host. Rows
// with an empty account and host are numbers of unknown owner: those a file
// of the older layout held (it stored numbers alone), and those an older
// version of the library adds. They are kept and never handed out.
//
// Writes that must not be lost run in one transaction each and say why they
// failed, in words for people. Nothing here keeps state between calls
// except what SQLite keeps in the connection.
//
// Threading: a connection is used by one thread at a time here, apart from
// the caller's connection, whose take may meet the refill thread's writes on
// its own connection (SQLite's file locks arbitrate).
#ifndef TANDREL_POOL_POOL_TABLE_H_
#define TANDREL_POOL_POOL_TABLE_H_

#include <sqlite3.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

// The account and service host that numbers are issued for: the login as
// given, and the host as the session addresses it ("host", or "host:port"
// off port 443), in lower case.
struct PoolOwner {
  std::string account;
  std::string host;
};

// Opens the pool file with the settings every connection to it uses: wait
// for other users of the file instead of failing, and make each commit
// durable. Null when it cannot be opened, with *failure (if given) saying
// why.
sqlite3* openPoolDatabase(const char* path, std::string* failure = nullptr);

// Creates the table when the file has none, in the current layout. A table
// of the older layout is left as it is (see bringToCurrentLayout()).
// Returns "" or why the file could not be used.
std::string createPoolTable(sqlite3* db);

// Makes sure the table has owners: a table of the older layout is rebuilt
// in one transaction, its numbers kept with unknown owner. Returns "" when
// the table has the current layout, else why it could not be brought to it.
std::string bringToCurrentLayout(sqlite3* db);

// How many numbers of `owner` are stored; nullopt when the count failed.
std::optional<long long> countOwned(sqlite3* db, const PoolOwner& owner);

// Finds out whether a write would commit now: takes the write lock, changes
// a row and rolls back. Returns "" when it would, else why not.
std::string probeWrite(sqlite3* db);

// Takes the write lock for a transaction that insertAndCommit() ends.
// Returns "" or why the lock could not be had (nothing is then begun).
std::string beginWrite(sqlite3* db);

// Inserts `numbers` for `owner`, skipping those already stored, and commits
// the transaction beginWrite() began; rolls it back on any failure, so the
// numbers are stored all together or not at all. Returns "" or why not.
std::string insertAndCommit(sqlite3* db, const PoolOwner& owner,
                            const std::vector<std::string>& numbers);

// Runs the housekeeping that gives the pages of taken numbers back to the
// file system (a vacuum), unless a session of this process already did so
// for the same file less than nine tenths of `cycle` ago: sessions sharing
// one file (a middleware holding one per analyser) would otherwise each
// rewrite the whole file every cycle, under its write lock, while one
// session's cycles still compact it every time. Its failure changes nothing.
void compactPool(sqlite3* db, std::chrono::milliseconds cycle);

// Whether the file at `path` is due for compaction at `now`, noting it as
// compacted then when it is; the process-wide record behind compactPool().
bool compactionDue(const std::string& path, std::chrono::steady_clock::time_point now,
                   std::chrono::milliseconds cycle);

// Why a statement failed on `db`, for people: the file's name and what kept
// it from being written (read-only, locked by another program, ...).
std::string poolFailure(sqlite3* db, int code);

// Lets statements on `db` wait for other users of the file up to a time set
// before each of them, and no longer once `running` turns false (so that a
// stop is never held up by a file someone else keeps locked).
// Threading: the thread that uses `db`.
class BusyWait {
 public:
  // Installs itself as db's busy handler; must outlive the connection's use.
  BusyWait(sqlite3* db, const std::atomic<bool>& running);
  BusyWait(const BusyWait&) = delete;
  BusyWait& operator=(const BusyWait&) = delete;

  // Statements from now on wait at most `wait`, ended early by a stop when
  // `endsOnStop`.
  void allow(std::chrono::milliseconds wait, bool endsOnStop = true);

 private:
  static int onBusy(void* self, int attempts);

  const std::atomic<bool>& running;
  std::chrono::steady_clock::time_point deadline;
  bool endsOnStop = true;
};

}  // namespace tandrel

#endif  // TANDREL_POOL_POOL_TABLE_H_
