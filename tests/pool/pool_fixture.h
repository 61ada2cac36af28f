// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A fresh working directory per test (orders.db lives in the working
// directory), a peer that plays the service's free-orders answers, and direct
// reads and writes of the pool file with SQLite.
#ifndef TANDREL_TESTS_POOL_POOL_FIXTURE_H_
#define TANDREL_TESTS_POOL_POOL_FIXTURE_H_

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "session/private_vexal.h"
#include "session_fixture.h"

namespace tandrel::test {

// Ten-digit numbers from `first` on.
inline std::vector<std::string> numbersFrom(long long first, int count) {
  std::vector<std::string> numbers;
  for (int i = 0; i < count; ++i) numbers.push_back(std::to_string(first + i));
  return numbers;
}

inline std::string freeOrdersAnswer(const std::vector<std::string>& numbers) {
  std::string xml = "<?xml version=\"1.0\"?><orders>";
  for (const std::string& n : numbers) xml += "<order><orderno>" + n + "</orderno></order>";
  return xml + "</orders>";
}

inline bool isLogin(const Received& r) { return r.bytes.rfind("POST /login.php", 0) == 0; }
inline bool asksFor(const Received& r, int n) {
  return r.bytes.rfind("GET /plugins/index.php?act=free-orders&n=" + std::to_string(n) + " ", 0) ==
         0;
}

class PoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::string pattern = (std::filesystem::temp_directory_path() / "tandrel-pool-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }

  bool poolFileExists() const { return std::filesystem::exists(dir_ / "orders.db"); }

  // The numbers in orders.db of one account and service host, in ascending
  // order; by default the test session's own.
  std::vector<std::string> stored(const std::string& account = kLogin,
                                  const std::string& host = kHost) const {
    return query("select orderno from orders where account = '" + account + "' and host = '" +
                 host + "' order by orderno");
  }

  // Every row of orders.db as "account host number", in that order.
  std::vector<std::string> rows() const {
    return query("select account || ' ' || host || ' ' || orderno from orders"
                 " order by account, host, orderno");
  }

  // The first column of every row `sql` gives.
  std::vector<std::string> query(const std::string& sql) const {
    std::vector<std::string> values;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((dir_ / "orders.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    while (sqlite3_step(select) == SQLITE_ROW) {
      values.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return values;
  }

  // Puts numbers into orders.db before any session opens it, for the test
  // session's account and host unless told otherwise.
  void stock(const std::vector<std::string>& numbers, const std::string& account = kLogin,
             const std::string& host = kHost) const {
    write({kCurrentLayout}, "insert into orders (orderno, account, host) values ('%', '" +
                                account + "', '" + host + "');",
          numbers);
  }

  // The same in a file of the older layout, which held numbers alone.
  void stockOldLayout(const std::vector<std::string>& numbers) const {
    write({"create table if not exists orders (orderno varchar(10) primary key);"},
          "insert into orders values ('%');", numbers);
  }

  static constexpr char kCurrentLayout[] =
      "create table if not exists orders (orderno varchar(10) not null,"
      " account text not null default '', host text not null default '',"
      " primary key (account, host, orderno)) without rowid;";

  std::filesystem::path dir_;

 private:
  // Runs `setup`, then `insert` once per number with '%' standing for it, in
  // one transaction.
  void write(const std::vector<std::string>& setup, const std::string& insert,
             const std::vector<std::string>& numbers) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "orders.db").c_str(), &db), SQLITE_OK);
    // As the library leaves a file it has used: with a write-ahead log.
    std::string sql = "pragma journal_mode=wal; begin;";
    for (const std::string& statement : setup) sql += statement;
    for (const std::string& n : numbers) {
      std::string row = insert;
      row.replace(row.find('%'), 1, n);
      sql += row;
    }
    sql += "commit;";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }

  std::filesystem::path previous_;
};

// A service that issues each number once: a block of n numbers for an
// account comes from that account's own range, the next n after the last
// block it got. It counts what it saw and remembers what it issued, so a
// test can hold the numbers handed out and stored against them. Logins name
// the account by their cookie ("cookie-" and the login).
// Threading: the peer runs the handler; the accessors may be called from any
// thread.
class IssuingService {
 public:
  // Where each account's numbers start; an account not named gets none.
  explicit IssuingService(std::map<std::string, long long> firsts) : next_(std::move(firsts)) {}

  Handler handler() {
    return [this](const Received& r) {
      if (isLogin(r)) {
        std::string account = r.bytes.substr(r.bytes.find("login=") + 6);
        account = account.substr(0, account.find('&'));
        return loginOk(cookieOf(account));
      }
      for (int n : {1, 500}) {
        if (!asksFor(r, n)) continue;
        std::function<void()> before;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++asked_[n];
          if (n == 1 && failSingles_) return http(503, "down for maintenance");
          if (n == 500) before = beforeBatch_;
        }
        if (before) before();
        std::lock_guard<std::mutex> lock(mutex_);
        size_t at = r.bytes.find("PHPSESSID=cookie-") + 17;
        std::string account = r.bytes.substr(at, r.bytes.find('x', at) - at);
        std::vector<std::string> numbers = numbersFrom(next_[account], n);
        next_[account] += n;
        issued_.insert(issued_.end(), numbers.begin(), numbers.end());
        return http(200, freeOrdersAnswer(numbers));
      }
      return logoutOk();
    };
  }

  // The session cookie it gives an account: "cookie-", the login, and "x"s
  // up to the cookie's length.
  static std::string cookieOf(const std::string& account) {
    std::string cookie = "cookie-" + account;
    return cookie + std::string(kCookie.size() - cookie.size(), 'x');
  }

  // Answers requests for one number with 503 from now on, or again normally.
  void failSingles(bool fail) {
    std::lock_guard<std::mutex> lock(mutex_);
    failSingles_ = fail;
  }
  // Runs `f` (on the peer's thread) before answering each request for 500.
  void beforeBatch(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeBatch_ = std::move(f);
  }
  // How many requests for n numbers it saw.
  int asked(int n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = asked_.find(n);
    return found == asked_.end() ? 0 : found->second;
  }
  std::vector<std::string> issued() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return issued_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, long long> next_;
  std::map<int, int> asked_;
  std::vector<std::string> issued_;
  bool failSingles_ = false;
  std::function<void()> beforeBatch_;
};

// Waits (bounded) until the session's refill thread has completed n cycles.
template <typename Session>
bool waitForCycles(Session& session, unsigned n,
                   std::chrono::seconds limit = std::chrono::seconds(30)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (session.sessionData().refillCycles < n) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Opens a pool session, lets its refill thread finish one cycle and ends the
// session; returns what the library wrote meanwhile.
inline Output poolSessionThroughOneCycle() {
  return captureOutput([] {
    int code = -1;
    PrivateVexal session(kLogin, kPassword, &code, true);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(waitForCycles(session, 1));
  });
}

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_POOL_POOL_FIXTURE_H_
