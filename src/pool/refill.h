// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The refill thread's body: about every 10 seconds it counts the session's
// own numbers in the pool and, below 100, fetches 500 from the service
// through a temporary session and stores them in one transaction.
//
// Numbers the service issued are never thrown away: a batch is asked for
// only once a trial write has shown the file would take it, and a batch the
// file still refuses (another program took the lock in between, say) is
// kept in shared.unstored, handed out from there and stored at the next
// chance; no new batch is asked for while one is kept. Why the pool is not
// refilled, if it is not, is kept there too, for people.
#ifndef TANDREL_POOL_REFILL_H_
#define TANDREL_POOL_REFILL_H_

#include <sqlite3.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection.h"
#include "pool/pool_table.h"
#include "session/session_data.h"

namespace tandrel {

// How the refill thread paces itself, and how long it waits for a file that
// another program keeps locked. A stop ends every wait during a cycle.
struct RefillPacing {
  // Between the starts of two cycles (in whole seconds when it is whole
  // seconds, like a calendar-clock deadline).
  std::chrono::milliseconds cycle{10000};
  // The trial write before a batch is asked for, a layout change, and the
  // compaction: a file locked this long is tried again at the next cycle.
  std::chrono::milliseconds probeWait{2000};
  // Storing a batch once fetched: the trial write has just succeeded, so
  // this is worth a longer wait.
  std::chrono::milliseconds storeWait{10000};
  // Storing what is still kept when the session ends: the end must not
  // hang on another program's lock.
  std::chrono::milliseconds finalStoreWait{2000};
};

// The pacing of refill threads started from now on; the defaults above
// unless changed (tests shorten them).
RefillPacing refillPacing();
void setRefillPacing(const RefillPacing& pacing);

// Runs cycles until stopped; owns and finally closes `db`, a connection of
// its own to the pool file. Before it ends it tries once more, within
// finalStoreWait, to store the numbers still kept. A cycle that fails in any
// way (the service out of reach, the file locked, memory exhausted) is
// simply tried again at the next one: nothing escapes the thread.
void refillLoop(SessionData& shared, Endpoint endpoint, PoolOwner owner, sqlite3* db);

// The order numbers in a free-orders answer: the 10 characters after each
// "<orderno>" tag that has at least 10 characters after it.
std::vector<std::string_view> orderNumbersIn(std::string_view answer);

// Stores the numbers for `owner` in one transaction, all or none; numbers
// already stored are skipped. Returns "" or why they could not be stored.
std::string storeOrderNumbers(sqlite3* db, const PoolOwner& owner,
                              const std::vector<std::string>& numbers);

}  // namespace tandrel

#endif  // TANDREL_POOL_REFILL_H_
