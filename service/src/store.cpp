// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "store.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>

#include "secrets.h"
#include "text.h"

namespace labservice {
namespace {

// Store::open runs this on every open; IF NOT EXISTS leaves existing tables and their rows alone.
// issued_numbers records every order number handed out and to whom, and addOrder accepts only
// those. A result row is keyed by its order and its position, which writeResults counts from 1.
const char kSchema[] = R"(
CREATE TABLE IF NOT EXISTS accounts(
  login TEXT PRIMARY KEY, salt BLOB NOT NULL, hash BLOB NOT NULL, iterations INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS sessions(
  id TEXT PRIMARY KEY, login TEXT NOT NULL, created TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS counters(name TEXT PRIMARY KEY, value INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS issued_numbers(
  orderno TEXT PRIMARY KEY, login TEXT NOT NULL, issued TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS orders(
  orderno TEXT PRIMARY KEY, login TEXT NOT NULL, created TEXT NOT NULL,
  edited TEXT, deleted TEXT, collected INTEGER NOT NULL DEFAULT 0,
  patient_id TEXT NOT NULL, patient_name TEXT NOT NULL, birthdate TEXT NOT NULL,
  sex TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS results(
  orderno TEXT NOT NULL, position INTEGER NOT NULL, code TEXT NOT NULL, name TEXT NOT NULL,
  value TEXT NOT NULL, unit TEXT NOT NULL, range TEXT NOT NULL, status TEXT NOT NULL,
  PRIMARY KEY(orderno, position));
CREATE TABLE IF NOT EXISTS client_info(
  login TEXT PRIMARY KEY, db_version TEXT NOT NULL, update_time TEXT NOT NULL,
  received TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS consumable_uploads(
  id INTEGER PRIMARY KEY, login TEXT NOT NULL, date TEXT NOT NULL, received TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS consumable_items(
  upload_id INTEGER NOT NULL, code TEXT NOT NULL, quantity INTEGER NOT NULL);
)";

// One prepared statement, finalized when it goes out of scope.
class Statement {
 public:
  // When prepare fails, stmt_ stays null: bind and reset do nothing, and row() and run() return
  // false. A chain of calls therefore needs only its last row() or run() checked.
  Statement(sqlite3* db, const char* sql) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  // sqlite3_finalize on a null statement does nothing, so a failed prepare needs no special case.
  ~Statement() { sqlite3_finalize(stmt_); }
  // A copy would finalize the same handle a second time.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  bool ok() const { return stmt_ != nullptr; }
  // Makes the statement ready to run again with new parameters.
  Statement& reset() {
    // Bound values survive a reset; each loop binds every parameter again before it runs.
    if (stmt_) sqlite3_reset(stmt_);
    return *this;
  }
  Statement& bind(int index, const std::string& text) {
    if (stmt_)
      sqlite3_bind_text(stmt_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bindBlob(int index, const std::string& bytes) {
    if (stmt_)
      sqlite3_bind_blob(stmt_, index, bytes.data(), static_cast<int>(bytes.size()),
                        SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, long long value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }
  // True while a row is available.
  bool row() { return stmt_ && sqlite3_step(stmt_) == SQLITE_ROW; }
  // Runs a statement that returns no rows.
  bool run() { return stmt_ && sqlite3_step(stmt_) == SQLITE_DONE; }
  // Reading the column as a blob returns its bytes unchanged. A NULL column, such as edited on an
  // order never changed, returns "".
  std::string text(int column) {
    const void* data = sqlite3_column_blob(stmt_, column);
    return data ? std::string(static_cast<const char*>(data),
                              static_cast<size_t>(sqlite3_column_bytes(stmt_, column)))
                : std::string();
  }
  // A NULL column reads as 0.
  long long integer(int column) { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction; rolled back unless commit() succeeded.
class Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so a busy database fails here, after the busy
  // timeout, rather than partway through the writes.
  explicit Transaction(sqlite3* db) : db_(db) {
    begun_ = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  // Any early return after begin() rolls back, which is how the error paths undo rows they already
  // wrote.
  ~Transaction() {
    if (begun_ && !committed_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  bool begun() const { return begun_; }
  bool commit() {
    // A failed COMMIT leaves committed_ false, so the destructor still rolls back.
    committed_ = begun_ && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
    return committed_;
  }

 private:
  sqlite3* db_;
  bool begun_ = false;
  bool committed_ = false;
};

// The lowest number of a day: YYMMDD followed by 0000, so that numbers read
// like the date they were first issued on.
long long dayFloor(std::time_t now) {
  std::tm local{};
  localtime_r(&now, &local);
  // With tm_year 124, tm_mon 2 and tm_mday 5, this gives 240305, then 2403050000 after the
  // multiplication by 10000.
  return ((local.tm_year % 100) * 10000LL + (local.tm_mon + 1) * 100LL + local.tm_mday) * 10000LL;
}

}  // namespace

std::unique_ptr<Store> Store::open(const std::string& path, std::string* error, bool create) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // The Store exists before rc is checked so that its destructor closes any handle sqlite3_open_v2
  // returned, even a failed one, on each path that returns nullptr.
  std::unique_ptr<Store> store(new Store(db));
  if (rc != SQLITE_OK) {
    *error = path + ": " + (db ? sqlite3_errmsg(db) : "cannot open");
    return nullptr;
  }
  // Calls meeting a lock held by another connection wait up to 5000 ms before failing as busy.
  sqlite3_busy_timeout(db, 5000);
  if (!store->execute("PRAGMA journal_mode=WAL") || !store->execute(kSchema)) {
    *error = path + ": " + sqlite3_errmsg(db);
    return nullptr;
  }
  return store;
}

Store::~Store() { sqlite3_close(db_); }

bool Store::execute(const char* sql) {
  return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// PBKDF2 runs before the mutex is taken, so the slow hash does not hold up other store calls.
// INSERT OR REPLACE gives an existing login its new password.
bool Store::setAccount(const std::string& login, const std::string& password) {
  PasswordHash hashed;
  if (!hashPassword(password, &hashed)) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  return Statement(db_, "INSERT OR REPLACE INTO accounts VALUES(?,?,?,?)")
      .bind(1, login)
      .bindBlob(2, hashed.salt)
      .bindBlob(3, hashed.hash)
      .bind(4, static_cast<long long>(hashed.iterations))
      .run();
}

AccountCheck Store::checkAccount(const std::string& login, const std::string& password) {
  PasswordHash stored;
  bool known = false;
  {
    // The lock covers only the lookup; the hash comparison below runs without it.
    std::lock_guard<std::mutex> lock(mutex_);
    Statement select(db_, "SELECT salt, hash, iterations FROM accounts WHERE login=?");
    select.bind(1, login);
    if (select.row()) {
      stored = {select.text(0), select.text(1), static_cast<int>(select.integer(2))};
      known = true;
    }
  }
  if (!known) {
    // Spend the same time as for a known login, so that timing does not tell
    // which logins exist.
    PasswordHash dummy;
    // Its result is ignored; only the time it takes matters.
    hashPassword(password, &dummy);
    return AccountCheck::kUnknownLogin;
  }
  return verifyPassword(password, stored) ? AccountCheck::kAccepted : AccountCheck::kWrongPassword;
}

std::optional<std::vector<std::string>> Store::accounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement select(db_, "SELECT login FROM accounts ORDER BY login");
  if (!select.ok()) return std::nullopt;
  std::vector<std::string> logins;
  while (select.row()) logins.push_back(select.text(0));
  return logins;
}

// found is cleared first, so it reads false on every failed return. Deleting the account and its
// sessions commits together or not at all.
bool Store::removeAccount(const std::string& login, bool* found) {
  std::lock_guard<std::mutex> lock(mutex_);
  *found = false;
  Transaction transaction(db_);
  if (!transaction.begun()) return false;
  if (!Statement(db_, "DELETE FROM accounts WHERE login=?").bind(1, login).run()) return false;
  *found = sqlite3_changes(db_) > 0;
  // A session outliving its account would still be let in.
  if (!Statement(db_, "DELETE FROM sessions WHERE login=?").bind(1, login).run()) return false;
  return transaction.commit();
}

std::string Store::openSession(const std::string& login) {
  // The id is made before the lock is taken. An id that clashes with a stored one fails the
  // primary key, and the call then returns "".
  std::string id = newSessionId();
  if (id.empty()) return "";
  std::lock_guard<std::mutex> lock(mutex_);
  bool stored = Statement(db_, "INSERT INTO sessions VALUES(?,?,?)")
                    .bind(1, id)
                    .bind(2, login)
                    .bind(3, localDateTime(std::time(nullptr)))
                    .run();
  return stored ? id : "";
}

std::optional<std::string> Store::sessionLogin(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement select(db_, "SELECT login FROM sessions WHERE id=?");
  select.bind(1, id);
  if (!select.row()) return std::nullopt;
  return select.text(0);
}

// The step result is ignored; ending an unknown id changes nothing.
void Store::endSession(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement(db_, "DELETE FROM sessions WHERE id=?").bind(1, id).run();
}

// Numbers never go back: the next one follows the stored counter or the day's floor, whichever is
// higher. With a counter of 2403050007, a floor of 2403050000 and count 3, the numbers are
// 2403050008 to 2403050010 and the counter becomes 2403050010. With a counter from an earlier day,
// the floor wins and the first number ends in 0001. A count of 0 returns an empty vector, as a
// failure does.
std::vector<std::string> Store::issueNumbers(const std::string& login, int count, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.begun()) return {};
  long long last = 0;
  {
    Statement select(db_, "SELECT value FROM counters WHERE name='orderno'");
    if (select.row()) last = select.integer(0);
  }
  long long first = std::max(last, dayFloor(now)) + 1;
  long long end = first + count;  // one past the last number issued now
  // A number past 9999999999 would no longer fit the ten-digit form.
  if (end - 1 > 9999999999LL) return {};
  std::vector<std::string> numbers;
  std::string issued = localDateTime(now);
  Statement insert(db_, "INSERT INTO issued_numbers VALUES(?,?,?)");
  for (long long n = first; n < end; ++n) {
    char text[24];
    // %010lld pads with zeros to ten digits.
    std::snprintf(text, sizeof text, "%010lld", n);
    // A primary key clash here would mean a number issued twice: the
    // transaction is dropped whole instead.
    if (!insert.reset().bind(1, std::string(text)).bind(2, login).bind(3, issued).run()) {
      return {};
    }
    numbers.push_back(text);
  }
  Statement counter(db_, "INSERT OR REPLACE INTO counters VALUES('orderno',?)");
  if (!counter.bind(1, end - 1).run() || !transaction.commit()) {
    return {};
  }
  return numbers;
}

}  // namespace labservice

namespace labservice {

// writeResults takes neither the mutex nor a transaction; addOrder and editOrder call it holding
// both, so a failure here rolls back their order row too. All of the order's old results are
// replaced, at positions 1, 2, and so on in the order of order.results.
bool Store::writeResults(const Order& order) {
  Statement remove(db_, "DELETE FROM results WHERE orderno=?");
  if (!remove.bind(1, order.orderno).run()) return false;
  Statement insert(db_, "INSERT INTO results VALUES(?,?,?,?,?,?,?,?)");
  long long position = 0;
  for (const Result& r : order.results) {
    insert.reset().bind(1, order.orderno).bind(2, ++position).bind(3, r.code).bind(4, r.name);
    if (!insert.bind(5, r.value).bind(6, r.unit).bind(7, r.range).bind(8, r.status).run()) {
      return false;
    }
  }
  return true;
}

Refusal Store::addOrder(const std::string& login, Order order, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.begun()) return Refusal::kStorage;
  Statement issued(db_, "SELECT 1 FROM issued_numbers WHERE orderno=? AND login=?");
  // A number that was never issued, or was issued to another login, is refused before any check
  // for reuse.
  if (!issued.bind(1, order.orderno).bind(2, login).row()) return Refusal::kNotIssued;
  // A deleted order keeps its row, so its number stays used.
  Statement used(db_, "SELECT 1 FROM orders WHERE orderno=?");
  if (used.bind(1, order.orderno).row()) return Refusal::kAlreadyUsed;
  const Patient& p = order.patient;
  Statement insert(db_,
                   "INSERT INTO orders(orderno, login, created, patient_id, patient_name, "
                   "birthdate, sex) VALUES(?,?,?,?,?,?,?)");
  insert.bind(1, order.orderno).bind(2, login).bind(3, localDateTime(now)).bind(4, p.id);
  // Any failure returns while the transaction is still open, so the destructor rolls back the
  // order row and any results.
  if (!insert.bind(5, p.name).bind(6, p.birthdate).bind(7, p.sex).run() || !writeResults(order) ||
      !transaction.commit()) {
    return Refusal::kStorage;
  }
  return Refusal::kNone;
}

// Only an order of this login that is not deleted can change; its created time is kept and
// collected is reset to 0.
Refusal Store::editOrder(const std::string& login, const Order& order, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.begun()) return Refusal::kStorage;
  const Patient& p = order.patient;
  // Changed tests mean new results, which the client has yet to collect.
  Statement update(db_,
                   "UPDATE orders SET edited=?, collected=0, patient_id=?, patient_name=?, "
                   "birthdate=?, sex=? WHERE orderno=? AND login=? AND deleted IS NULL");
  update.bind(1, localDateTime(now)).bind(2, p.id).bind(3, p.name).bind(4, p.birthdate);
  if (!update.bind(5, p.sex).bind(6, order.orderno).bind(7, login).run()) {
    return Refusal::kStorage;
  }
  // sqlite3_changes counts the rows of the last statement, this UPDATE; zero means no matching
  // live order of this login.
  if (sqlite3_changes(db_) == 0) return Refusal::kUnknownOrder;
  if (!writeResults(order) || !transaction.commit()) return Refusal::kStorage;
  return Refusal::kNone;
}

// A single UPDATE needs no explicit transaction. Deleting the same order twice gives kUnknownOrder
// the second time.
Refusal Store::deleteOrder(const std::string& login, const std::string& orderno, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Statement update(db_,
                   "UPDATE orders SET deleted=? WHERE orderno=? AND login=? AND deleted IS NULL");
  if (!update.bind(1, localDateTime(now)).bind(2, orderno).bind(3, login).run()) {
    return Refusal::kStorage;
  }
  return sqlite3_changes(db_) == 0 ? Refusal::kUnknownOrder : Refusal::kNone;
}

// With collect, the order is marked collected after its results are read. The result of that
// update is ignored, and the order is still returned.
std::optional<Order> Store::order(const std::string& login, const std::string& orderno,
                                  bool collect) {
  std::lock_guard<std::mutex> lock(mutex_);
  Order order;
  {
    Statement select(db_,
                     "SELECT created, patient_id, patient_name, birthdate, sex FROM orders "
                     "WHERE orderno=? AND login=? AND deleted IS NULL");
    if (!select.bind(1, orderno).bind(2, login).row()) return std::nullopt;
    order.orderno = orderno;
    order.created = select.text(0);
    order.patient = {select.text(1), select.text(2), select.text(3), select.text(4)};
  }
  Statement results(db_,
                    "SELECT code, name, value, unit, range, status FROM results "
                    "WHERE orderno=? ORDER BY position");
  results.bind(1, orderno);
  while (results.row()) {
    order.results.push_back({results.text(0), results.text(1), results.text(2), results.text(3),
                             results.text(4), results.text(5)});
  }
  if (collect) {
    Statement(db_, "UPDATE orders SET collected=1 WHERE orderno=?").bind(1, orderno).run();
  }
  return order;
}

// The caller holds mutex_. Each row is read as orderno, created and result count.
std::vector<OrderListing> Store::listings(const char* sql, const std::vector<std::string>& params) {
  Statement select(db_, sql);
  for (size_t i = 0; i < params.size(); ++i) select.bind(static_cast<int>(i + 1), params[i]);
  std::vector<OrderListing> list;
  while (select.row()) {
    list.push_back({select.text(0), select.text(1), static_cast<int>(select.integer(2))});
  }
  return list;
}

std::vector<OrderListing> Store::pending(const std::string& login) {
  std::lock_guard<std::mutex> lock(mutex_);
  return listings(
      "SELECT o.orderno, o.created, (SELECT COUNT(*) FROM results r WHERE r.orderno=o.orderno) "
      "FROM orders o WHERE o.login=? AND o.deleted IS NULL AND o.collected=0 "
      "ORDER BY o.created, o.orderno",
      {login});
}

// first and last are compared as text with the first ten characters of created, inclusive at both
// ends, so they must have the form of the date part of localDateTime.
std::vector<OrderListing> Store::ordersBetween(const std::string& login, const std::string& first,
                                               const std::string& last) {
  std::lock_guard<std::mutex> lock(mutex_);
  return listings(
      "SELECT o.orderno, o.created, (SELECT COUNT(*) FROM results r WHERE r.orderno=o.orderno) "
      "FROM orders o WHERE o.login=? AND o.deleted IS NULL "
      "AND substr(o.created, 1, 10) BETWEEN ? AND ? ORDER BY o.created, o.orderno",
      {login, first, last});
}

bool Store::storeClientInfo(const std::string& login, const std::string& dbVersion,
                            const std::string& updateTime, std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  // One row per login: a later report replaces the earlier one.
  return Statement(db_, "INSERT OR REPLACE INTO client_info VALUES(?,?,?,?)")
      .bind(1, login)
      .bind(2, dbVersion)
      .bind(3, updateTime)
      .bind(4, localDateTime(now))
      .run();
}

// The upload row and its items share the transaction; the items point to the upload through
// sqlite3_last_insert_rowid. An empty item list still stores the upload row.
bool Store::storeConsumables(const std::string& login, const std::string& date,
                             const std::vector<std::pair<std::string, long>>& items,
                             std::time_t now) {
  std::lock_guard<std::mutex> lock(mutex_);
  Transaction transaction(db_);
  if (!transaction.begun()) return false;
  Statement upload(db_, "INSERT INTO consumable_uploads(login, date, received) VALUES(?,?,?)");
  if (!upload.bind(1, login).bind(2, date).bind(3, localDateTime(now)).run()) return false;
  long long id = sqlite3_last_insert_rowid(db_);
  Statement insert(db_, "INSERT INTO consumable_items VALUES(?,?,?)");
  for (const auto& item : items) {
    if (!insert.reset().bind(1, id).bind(2, item.first).bind(3, item.second).run()) return false;
  }
  return transaction.commit();
}

}  // namespace labservice
