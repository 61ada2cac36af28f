// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "pool/order_pool.h"

#include <cctype>
#include <mutex>

#include "log/console.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "pool/refill.h"

namespace tandrel {
namespace {

constexpr char kPoolFile[] = "orders.db";
// One statement: the row is chosen and removed under one write lock, so two
// takers can never both get it.
constexpr char kTakeLowest[] =
    "delete from orders where account = ?1 and host = ?2 and orderno ="
    " (select min(orderno) from orders where account = ?1 and host = ?2) returning orderno;";
constexpr char kAnyOwn[] = "select 1 from orders where account = ?1 and host = ?2 limit 1;";

// The pool folder setting; "" for the working directory.
struct PoolFolder {
  std::mutex mutex;
  std::string folder;
};

PoolFolder& poolFolder() {
  // Never destroyed: a session may still open its pool while the process
  // exits.
  static PoolFolder* setting = new PoolFolder;
  return *setting;
}

}  // namespace

bool setPoolFolder(const std::string& folder) {
  // Checked now, so that a mistyped folder is told to the caller that set
  // it, not found out later by a session that quietly goes without a pool.
  if (!folder.empty() && !isDirectory(folder)) return false;
  PoolFolder& setting = poolFolder();
  std::lock_guard<std::mutex> lock(setting.mutex);
  setting.folder = folder;
  return true;
}

std::string poolFilePath() {
  PoolFolder& setting = poolFolder();
  std::lock_guard<std::mutex> lock(setting.mutex);
  return pathInFolder(setting.folder, kPoolFile);
}

PoolOwner poolOwner(const std::string& account, const ServiceAddress& address) {
  // Host names are compared without regard to case, as DNS does.
  std::string host = address.authority();
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return PoolOwner{account, host};
}

OrderPool::OrderPool(SessionData& data, PoolOwner numbersOwner)
    : shared(data), owner(std::move(numbersOwner)) {}

std::unique_ptr<OrderPool> OrderPool::start(SessionData& shared, const Endpoint& endpoint) {
  errText("Create thread!\n");
  std::string opening;
  const std::string file = poolFilePath();
  sqlite3* db = openPoolDatabase(file.c_str(), &opening);
  if (db == nullptr) {
    shared.unstored.setTrouble("the local order pool cannot be used: " + opening);
    return nullptr;
  }
  std::unique_ptr<OrderPool> pool(new OrderPool(shared, poolOwner(shared.userLogin, endpoint.address)));
  shared.poolDb = db;
  std::string failure = createPoolTable(db);
  if (!failure.empty()) {
    shared.unstored.setTrouble("the local order pool cannot be used: " + failure);
    return pool;
  }
  // The refill thread gets a connection of its own, to the same file even if
  // the caller changes its working directory later.
  const char* path = sqlite3_db_filename(db, "main");
  sqlite3* refillDb = openPoolDatabase(path != nullptr && *path != '\0' ? path : file.c_str());
  if (refillDb == nullptr) return pool;
  // The refill thread may still run while the host program unloads the
  // library with the session open.
  keepLibraryLoaded();
  try {
    pool->refillThread =
        std::thread(refillLoop, std::ref(shared), endpoint, pool->owner, refillDb);
  } catch (const std::system_error&) {
    sqlite3_close(refillDb);
  }
  return pool;
}

OrderPool::~OrderPool() {
  stop();
  sqlite3_finalize(anyOwn);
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

bool OrderPool::prepareTake(std::string* whyNone) {
  if (takeLowest != nullptr) return true;
  sqlite3_stmt* statements[2] = {nullptr, nullptr};
  const char* texts[2] = {kAnyOwn, kTakeLowest};
  for (int i = 0; i < 2; ++i) {
    if (sqlite3_prepare_v3(shared.poolDb, texts[i], -1, SQLITE_PREPARE_PERSISTENT, &statements[i],
                           nullptr) != SQLITE_OK) {
      // Most likely a file of the older layout that the refill thread could
      // not rebuild yet; it says why.
      *whyNone = shared.unstored.trouble();
      if (whyNone->empty()) {
        *whyNone = std::string("the local order pool cannot be used: ") +
                   sqlite3_errmsg(shared.poolDb);
      }
      sqlite3_finalize(statements[0]);
      sqlite3_finalize(statements[1]);
      return false;
    }
    sqlite3_bind_text(statements[i], 1, owner.account.data(),
                      static_cast<int>(owner.account.size()), SQLITE_STATIC);
    sqlite3_bind_text(statements[i], 2, owner.host.data(), static_cast<int>(owner.host.size()),
                      SQLITE_STATIC);
  }
  anyOwn = statements[0];
  takeLowest = statements[1];
  return true;
}

std::optional<std::string> OrderPool::take(std::string* whyNone) {
  // The numbers the file could not take yet go first: they exist because
  // the file was out of reach, and may well still be.
  if (std::optional<std::string> number = shared.unstored.takeLowest()) return number;
  if (!prepareTake(whyNone)) return std::nullopt;
  // A look first, which never waits: the take itself needs the write lock,
  // and another program may hold that for long while there is nothing to
  // take anyway.
  int code = sqlite3_step(anyOwn);
  sqlite3_reset(anyOwn);
  if (code == SQLITE_DONE) {
    *whyNone = shared.unstored.trouble();
    return std::nullopt;
  }
  std::string number;
  code = sqlite3_step(takeLowest);
  if (code == SQLITE_ROW) {
    const unsigned char* text = sqlite3_column_text(takeLowest, 0);
    if (text != nullptr) number = reinterpret_cast<const char*>(text);
    // The delete commits when the statement runs to its end; a number whose
    // removal did not commit is not handed out.
    code = sqlite3_step(takeLowest);
    if (code != SQLITE_DONE) number.clear();
  }
  if (code != SQLITE_DONE) {
    *whyNone = "no number could be taken from the local order pool: " +
               poolFailure(shared.poolDb, code);
  } else if (number.empty()) {
    *whyNone = shared.unstored.trouble();
  }
  sqlite3_reset(takeLowest);
  if (number.empty()) return std::nullopt;
  return number;
}

}  // namespace tandrel
