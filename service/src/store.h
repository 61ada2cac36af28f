// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The service's whole state in one SQLite file: accounts (salted password
// hashes), sessions, every order number ever issued, orders with their
// results, client information and consumables uploads.
//
// One connection serves all request threads; a mutex makes each call one
// unit, and calls that write several rows run in one transaction, so a
// number is issued once even when requests race.
#ifndef TANDREL_SERVICE_STORE_H_
#define TANDREL_SERVICE_STORE_H_

#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct sqlite3;

namespace labservice {

struct Patient {
  std::string id, name, birthdate, sex;
};

struct Result {
  std::string code, name, value, unit, range, status;
};

// An order as created or edited: its number, patient and results (one per
// requested test, in the order the tests were requested).
struct Order {
  std::string orderno;
  Patient patient;
  std::vector<Result> results;
  std::string created;  // local "YYYY-MM-DD HH:MM:SS", filled by the store
};

struct OrderListing {
  std::string orderno, created;
  int tests = 0;
};

enum class Refusal { kNone, kNotIssued, kAlreadyUsed, kUnknownOrder, kStorage };

enum class AccountCheck { kAccepted, kUnknownLogin, kWrongPassword };

class Store {
 public:
  // Opens the state file and its tables; with `create`, a missing file is
  // created, else it is an error.
  static std::unique_ptr<Store> open(const std::string& path, std::string* error,
                                     bool create = true);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Adds the account or replaces its password.
  bool setAccount(const std::string& login, const std::string& password);
  // Takes as long for an unknown login as for a known one.
  AccountCheck checkAccount(const std::string& login, const std::string& password);
  // The logins of all accounts, sorted; nullopt when the file cannot be read.
  std::optional<std::vector<std::string>> accounts();
  // Removes the account and ends its sessions; its orders stay. Returns
  // false when the file cannot be written; `found` tells whether there was
  // such an account.
  bool removeAccount(const std::string& login, bool* found);

  // A new session for `login`; "" on failure.
  std::string openSession(const std::string& login);
  // The login of a live session, or nullopt.
  std::optional<std::string> sessionLogin(const std::string& id);
  void endSession(const std::string& id);

  // `count` numbers never issued before, recorded as issued to `login`;
  // empty on failure.
  std::vector<std::string> issueNumbers(const std::string& login, int count, std::time_t now);

  Refusal addOrder(const std::string& login, Order order, std::time_t now);
  Refusal editOrder(const std::string& login, const Order& order, std::time_t now);
  Refusal deleteOrder(const std::string& login, const std::string& orderno, std::time_t now);

  // A live (not deleted) order of `login`. With `collect` its results count
  // as collected from then on, so it leaves the pending list.
  std::optional<Order> order(const std::string& login, const std::string& orderno, bool collect);
  std::vector<OrderListing> pending(const std::string& login);
  // Live orders created on the local dates [first, last] ("YYYY-MM-DD").
  std::vector<OrderListing> ordersBetween(const std::string& login, const std::string& first,
                                          const std::string& last);

  bool storeClientInfo(const std::string& login, const std::string& dbVersion,
                       const std::string& updateTime, std::time_t now);
  bool storeConsumables(const std::string& login, const std::string& date,
                        const std::vector<std::pair<std::string, long>>& items, std::time_t now);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  bool execute(const char* sql);
  bool writeResults(const Order& order);
  std::vector<OrderListing> listings(const char* sql, const std::vector<std::string>& params);

  std::mutex mutex_;
  sqlite3* db_;  // guarded by mutex_
};

}  // namespace labservice

#endif  // TANDREL_SERVICE_STORE_H_
