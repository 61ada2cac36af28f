#include "pool/refill.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#include "net/console.h"
#include "session/private_vexal.h"

namespace tandrel {
namespace {

constexpr int kRefillBelow = 100;
constexpr int kRefillCount = 500;
constexpr std::chrono::seconds kCycleWait(10);
constexpr char kOrderTag[] = "<orderno>";
constexpr size_t kTagLength = sizeof kOrderTag - 1;
constexpr size_t kOrderNumberLength = 10;
constexpr int kStoreAttempts = 6;

// Copies the first column of the first row into `out`.
int copyFirstColumn(void* out, int columns, char** values, char**) {
  auto* text = static_cast<std::string*>(out);
  *text = (columns > 0 && values[0] != nullptr) ? values[0] : "";
  return 0;
}

}  // namespace

namespace {

// One attempt: the whole batch is committed, or nothing of it is.
bool storeOnce(sqlite3* db, const std::vector<std::string_view>& numbers) {
  if (sqlite3_exec(db, "begin immediate;", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  sqlite3_stmt* insert = nullptr;
  bool stored = sqlite3_prepare_v2(db, "insert or ignore into orders (orderno) values (?1);", -1,
                                   &insert, nullptr) == SQLITE_OK;
  for (size_t i = 0; stored && i < numbers.size(); ++i) {
    sqlite3_bind_text(insert, 1, numbers[i].data(), static_cast<int>(numbers[i].size()),
                      SQLITE_STATIC);
    stored = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (stored && sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  sqlite3_exec(db, "rollback;", nullptr, nullptr, nullptr);
  return false;
}

}  // namespace

void storeOrderNumbers(sqlite3* db, const std::vector<std::string_view>& numbers) {
  if (numbers.empty()) return;
  // The service has issued these numbers to us alone: a batch dropped because
  // other sessions kept the file busy would be numbers lost for good. Each
  // attempt already waits out the busy timeout.
  for (int attempt = 0; attempt < kStoreAttempts; ++attempt) {
    if (storeOnce(db, numbers)) return;
  }
}

namespace {

void fetchAndStore(SessionData& shared, const Endpoint& endpoint, sqlite3* db) {
  int code = -1;
  PrivateVexal temporary(endpoint, shared.userLogin, shared.userPassword, &code, false);
  if (code != 0) return;
  char* answer = temporary.GetFreeOrders(kRefillCount, &code);
  if (code == 0 && answer != nullptr) storeOrderNumbers(db, orderNumbersIn(answer));
  free(answer);
}

void runCycle(SessionData& shared, const Endpoint& endpoint, sqlite3* db) {
  std::string count;
  if (sqlite3_exec(db, "select count(*) as cnt from orders", copyFirstColumn, &count, nullptr) ==
      SQLITE_OK) {
    errText("Number of folders " + count + "\n");
    if (atoi(count.c_str()) < kRefillBelow) fetchAndStore(shared, endpoint, db);
  }
  sqlite3_exec(db, "vacuum;", nullptr, nullptr, nullptr);
  ++shared.refillCycles;
}

}  // namespace

std::vector<std::string_view> orderNumbersIn(std::string_view answer) {
  std::vector<std::string_view> numbers;
  for (size_t tag = answer.find(kOrderTag); tag != std::string_view::npos;
       tag = answer.find(kOrderTag, tag + kTagLength)) {
    size_t start = tag + kTagLength;
    if (answer.size() - start >= kOrderNumberLength) {
      numbers.push_back(answer.substr(start, kOrderNumberLength));
    }
  }
  return numbers;
}

void refillLoop(SessionData& shared, Endpoint endpoint, sqlite3* db) {
  std::unique_lock<std::mutex> lock(shared.mutex);
  while (shared.running) {
    try {
      runCycle(shared, endpoint, db);
    } catch (...) {
      // Most likely memory ran out; the pool keeps what it has, and the next
      // cycle tries again.
      ++shared.refillCycles;
    }
    // Whole seconds, like the deadline of a calendar-clock wait; only the
    // stop ends the wait early, a spurious wake-up just waits on.
    auto now = std::chrono::system_clock::now();
    auto deadline = std::chrono::floor<std::chrono::seconds>(now) + kCycleWait;
    shared.wakeUp.wait_until(lock, deadline, [&] { return !shared.running; });
  }
  lock.unlock();
  sqlite3_close(db);
}

}  // namespace tandrel
