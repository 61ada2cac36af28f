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

  // The numbers in orders.db, in ascending order.
  std::vector<std::string> stored() const {
    std::vector<std::string> numbers;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2((dir_ / "orders.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* select = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, "select orderno from orders order by orderno", -1, &select,
                                 nullptr),
              SQLITE_OK);
    while (sqlite3_step(select) == SQLITE_ROW) {
      numbers.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(select, 0)));
    }
    sqlite3_finalize(select);
    sqlite3_close(db);
    return numbers;
  }

  // Puts numbers into orders.db before any session opens it.
  void stock(const std::vector<std::string>& numbers) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "orders.db").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "create table if not exists orders (orderno varchar(10) primary key);",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const std::string& n : numbers) {
      std::string sql = "insert into orders values ('" + n + "');";
      ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }
    sqlite3_close(db);
  }

  std::filesystem::path dir_;

 private:
  std::filesystem::path previous_;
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
