// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// What a session shares with its background refill thread: the credentials
// (written once, then only read), the running flag, the pool database, the
// numbers fetched but not stored yet, and the mutex and condition variable
// through which the thread waits and is stopped.
#ifndef TANDREL_SESSION_SESSION_DATA_H_
#define TANDREL_SESSION_SESSION_DATA_H_

#include <sqlite3.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

#include "pool/unstored_numbers.h"

namespace tandrel {

struct SessionData {
  SessionData(std::string login, std::string password)
      : userLogin(std::move(login)), userPassword(std::move(password)) {}

  const std::string userLogin;
  const std::string userPassword;
  std::atomic<bool> running{true};
  // Refill cycles completed so far: lets a watcher know the thread is alive.
  std::atomic<unsigned> refillCycles{0};
  sqlite3* poolDb = nullptr;
  // Issued to the refill, not in poolDb yet: handed out first, stored at the
  // next chance.
  UnstoredNumbers unstored;
  std::mutex mutex;
  std::condition_variable wakeUp;
};

}  // namespace tandrel

#endif  // TANDREL_SESSION_SESSION_DATA_H_
