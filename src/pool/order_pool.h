// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// OrderPool: a session's local stock of free order numbers in orders.db, and
// the background thread that keeps it stocked.
//
// Every number stands in the table once, with the account and service host
// it was issued for; take() removes the lowest one of the session's own in a
// single durable statement, so no number is ever handed out twice, whether
// the takers are threads, sessions or processes sharing the file, and none
// goes to an account or service that did not issue it. Numbers the refill
// fetched but could not store yet (see refill.h) are handed out first.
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
#include "pool/pool_table.h"
#include "session/session_data.h"

namespace tandrel {

class OrderPool {
 public:
  // Writes "Create thread!", opens orders.db in the pool folder (into
  // shared.poolDb), makes sure its table exists and starts the refill thread,
  // which reaches the service at `endpoint`, within its time limits, with
  // the session's credentials. Returns null when the database cannot be
  // opened, noting why in shared.unstored's trouble.
  static std::unique_ptr<OrderPool> start(SessionData& shared, const Endpoint& endpoint);

  // Stops the refill thread and closes the database.
  ~OrderPool();
  OrderPool(const OrderPool&) = delete;
  OrderPool& operator=(const OrderPool&) = delete;

  // Removes and returns the session's lowest number, from those not stored
  // yet if there are any, else from the file; nullopt when there is none or
  // the take could not complete (the number then stays stored), with
  // *whyNone saying why for people when it is more than an empty pool.
  std::optional<std::string> take(std::string* whyNone);

  // Ends the refill thread, if one runs, writing the three stop lines to
  // standard error. Returns only after a refill in progress has finished.
  // Calling it again does nothing.
  void stop();

 private:
  OrderPool(SessionData& shared, PoolOwner owner);

  SessionData& shared;
  const PoolOwner owner;
  std::thread refillThread;
  // Prepares the two statements of a take, once; false with *whyNone set
  // when they cannot be.
  bool prepareTake(std::string* whyNone);

  // Prepared on first use, kept for the next takes.
  sqlite3_stmt* anyOwn = nullptr;
  sqlite3_stmt* takeLowest = nullptr;
};

// The folder where pool sessions opened from now on keep orders.db; "" (the
// default) for the working directory. Returns false, changing nothing, for
// a folder that does not exist (or is not a folder). Safe from any thread.
bool setPoolFolder(const std::string& folder);
// orders.db in the folder as it is set now.
std::string poolFilePath();

// The owner of the numbers a session's refill fetches from `address`.
PoolOwner poolOwner(const std::string& account, const ServiceAddress& address);

}  // namespace tandrel

#endif  // TANDREL_POOL_ORDER_POOL_H_
