#include "pool/order_pool.h"

#include "net/console.h"
#include "pool/refill.h"

namespace tandrel {
namespace {

constexpr char kPoolFile[] = "orders.db";
constexpr char kCreateTable[] =
    "create table if not exists orders (orderno varchar(10) primary key);";
// One statement: the row is chosen and removed under one write lock, so two
// takers can never both get it.
constexpr char kTakeLowest[] =
    "delete from orders where orderno = (select min(orderno) from orders) returning orderno;";
// How long a statement waits for another connection (this process or another)
// to release the file before it gives up.
constexpr int kBusyTimeoutMs = 10000;

}  // namespace

sqlite3* openPoolDatabase(const char* path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path, &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
      SQLITE_OK) {
    sqlite3_close(db);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // Write-ahead logging makes a commit one appended, synced log record, and
  // FULL syncs that record before the commit returns: a number handed out
  // stays gone after a crash or power loss.
  sqlite3_exec(db, "pragma journal_mode=wal;", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "pragma synchronous=full;", nullptr, nullptr, nullptr);
  return db;
}

OrderPool::OrderPool(SessionData& data) : shared(data) {}

std::unique_ptr<OrderPool> OrderPool::start(SessionData& shared, const Endpoint& endpoint) {
  errText("Create thread!\n");
  sqlite3* db = openPoolDatabase(kPoolFile);
  if (db == nullptr) return nullptr;
  std::unique_ptr<OrderPool> pool(new OrderPool(shared));
  shared.poolDb = db;
  if (sqlite3_exec(db, kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK) return pool;
  // The refill thread gets a connection of its own, to the same file even if
  // the caller changes its working directory later.
  const char* path = sqlite3_db_filename(db, "main");
  sqlite3* refillDb = openPoolDatabase(path != nullptr && *path != '\0' ? path : kPoolFile);
  if (refillDb == nullptr) return pool;
  try {
    pool->refillThread = std::thread(refillLoop, std::ref(shared), endpoint, refillDb);
  } catch (const std::system_error&) {
    sqlite3_close(refillDb);
  }
  return pool;
}

OrderPool::~OrderPool() {
  stop();
  sqlite3_finalize(takeLowest);
  sqlite3_close(shared.poolDb);
  shared.poolDb = nullptr;
}

void OrderPool::stop() {
  if (!refillThread.joinable()) return;
  shared.running = false;
  {
    // Taking the mutex waits for a refill cycle in progress to end.
    std::lock_guard<std::mutex> lock(shared.mutex);
    shared.wakeUp.notify_one();
  }
  errText("Start waiting...\n");
  refillThread.join();
  errText("End waiting...\n");
  errText("Thread terminated!\n");
}

std::optional<std::string> OrderPool::take() {
  if (takeLowest == nullptr &&
      sqlite3_prepare_v3(shared.poolDb, kTakeLowest, -1, SQLITE_PREPARE_PERSISTENT, &takeLowest,
                         nullptr) != SQLITE_OK) {
    sqlite3_finalize(takeLowest);
    takeLowest = nullptr;
    return std::nullopt;
  }
  std::string number;
  if (sqlite3_step(takeLowest) == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(takeLowest, 0);
    if (text != nullptr) number = reinterpret_cast<const char*>(text);
    // The delete commits when the statement runs to its end; a number whose
    // removal did not commit is not handed out.
    if (sqlite3_step(takeLowest) != SQLITE_DONE) number.clear();
  }
  sqlite3_reset(takeLowest);
  if (number.empty()) return std::nullopt;
  return number;
}

}  // namespace tandrel
