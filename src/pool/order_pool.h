// OrderPool: a session's local stock of free order numbers in orders.db, and
// the background thread that keeps it stocked.
//
// Every number stands in the table once; take() removes the lowest one in a
// single durable statement, so no number is ever handed out twice, whether
// the takers are threads, sessions or processes sharing the file.
//
// Threading: take() runs on the owning session's thread; the refill thread
// has a database connection of its own and talks to the service only through
// temporary sessions of its own. stop() may be called from any thread that
// ends the session; it waits for a refill in progress, then joins.
#ifndef TANDREL_POOL_ORDER_POOL_H_
#define TANDREL_POOL_ORDER_POOL_H_

#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "net/connection.h"
#include "session/session_data.h"

namespace tandrel {

class OrderPool {
 public:
  // Writes "Create thread!", opens orders.db in the working directory (into
  // shared.poolDb), makes sure its table exists and starts the refill thread,
  // which reaches the service at `endpoint`, within its time limits, with
  // the session's credentials. Returns null when the database cannot be
  // opened.
  static std::unique_ptr<OrderPool> start(SessionData& shared, const Endpoint& endpoint);

  // Stops the refill thread and closes the database.
  ~OrderPool();
  OrderPool(const OrderPool&) = delete;
  OrderPool& operator=(const OrderPool&) = delete;

  // Removes and returns the lowest stored number; nullopt when there is none
  // or the take could not complete (the number then stays stored).
  std::optional<std::string> take();

  // Ends the refill thread, if one runs, writing the three stop lines to
  // standard error. Returns only after a refill in progress has finished.
  // Calling it again does nothing.
  void stop();

 private:
  explicit OrderPool(SessionData& shared);

  SessionData& shared;
  std::thread refillThread;
  sqlite3_stmt* takeLowest = nullptr;  // prepared on first use, kept for the next takes
};

// Stored settings every connection to orders.db uses: wait for other users of
// the file instead of failing, and make each commit durable.
sqlite3* openPoolDatabase(const char* path);

}  // namespace tandrel

#endif  // TANDREL_POOL_ORDER_POOL_H_
