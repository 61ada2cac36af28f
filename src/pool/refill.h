// The refill thread's body: about every 10 seconds it counts the pool and,
// below 100 numbers, fetches 500 from the service through a temporary session
// and stores them in one transaction. Runs until shared.running is cleared.
#ifndef TANDREL_POOL_REFILL_H_
#define TANDREL_POOL_REFILL_H_

#include <sqlite3.h>

#include <string>
#include <string_view>
#include <vector>

#include "net/connection.h"
#include "session/session_data.h"

namespace tandrel {

// Runs cycles until stopped; owns and finally closes `db`, a connection of
// its own to the pool file. A cycle that fails in any way (the service out of
// reach, memory exhausted) is simply tried again at the next one: nothing
// escapes the thread.
void refillLoop(SessionData& shared, Endpoint endpoint, sqlite3* db);

// The order numbers in a free-orders answer: the 10 characters after each
// "<orderno>" tag that has at least 10 characters after it.
std::vector<std::string_view> orderNumbersIn(std::string_view answer);

// Stores the numbers in orders.db in one transaction; numbers already stored
// are skipped. A batch that cannot be committed (the file kept busy beyond the
// busy timeout, say) is tried again a few times; each try stores all of it or
// nothing.
void storeOrderNumbers(sqlite3* db, const std::vector<std::string_view>& numbers);

}  // namespace tandrel

#endif  // TANDREL_POOL_REFILL_H_
