// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "pool/refill.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "log/console.h"
#include "session/private_vexal.h"

namespace tandrel {
namespace {

constexpr long long kRefillBelow = 100;
constexpr int kRefillCount = 500;
constexpr char kOrderTag[] = "<orderno>";
constexpr size_t kTagLength = sizeof kOrderTag - 1;
constexpr size_t kOrderNumberLength = 10;

std::mutex pacingMutex;
RefillPacing pacingSetting;  // guarded by pacingMutex

// What one refill thread works with.
struct Refill {
  SessionData& shared;
  const Endpoint& endpoint;
  const PoolOwner& owner;
  sqlite3* db;
  BusyWait& busy;
  const RefillPacing& pacing;
};

// Stores the numbers kept so far; "" when there are none left to store.
std::string storeUnstored(const Refill& r) {
  if (r.shared.unstored.empty()) return "";
  std::string why = beginWrite(r.db);
  if (!why.empty()) return why;
  return r.shared.unstored.storeWith(
      [&](const std::vector<std::string>& numbers) { return insertAndCommit(r.db, r.owner, numbers); });
}

// Asks the service for a batch through a temporary session and stores it;
// returns why it could not be stored ("" when it was, or when the service
// gave none: that is tried again at the next cycle without more ado).
std::string fetchAndStore(const Refill& r) {
  std::vector<std::string> numbers;
  {
    int code = -1;
    PrivateVexal temporary(r.endpoint, r.shared.userLogin, r.shared.userPassword, &code, false);
    if (code != 0) return "";
    std::unique_ptr<char, decltype(&free)> answer(temporary.GetFreeOrders(kRefillCount, &code),
                                                  &free);
    if (code != 0 || answer == nullptr) return "";
    for (std::string_view number : orderNumbersIn(answer.get())) numbers.emplace_back(number);
  }
  if (numbers.empty()) return "";
  // From here on the numbers are ours alone: kept until stored or handed out.
  r.shared.unstored.keep(numbers);
  r.busy.allow(r.pacing.storeWait);
  return storeUnstored(r);
}

void runCycle(const Refill& r) {
  SessionData& shared = r.shared;
  r.busy.allow(r.pacing.probeWait);
  std::string why = bringToCurrentLayout(r.db);
  std::optional<long long> count;
  if (why.empty()) count = countOwned(r.db, r.owner);
  if (count) {
    errText("Number of folders " + std::to_string(*count) + "\n");
    // A batch kept from an earlier cycle is stored first; the count did not
    // include it, so the next cycle decides whether another is needed.
    bool keptBatch = !shared.unstored.empty();
    if (keptBatch) {
      r.busy.allow(r.pacing.storeWait);
      why = storeUnstored(r);
    }
    // No batch while one is still kept, and none that the file would not
    // take: the service's numbers are a day's supply, not to be wasted.
    if (!keptBatch && *count < kRefillBelow && shared.running) {
      r.busy.allow(r.pacing.probeWait);
      why = probeWrite(r.db);
      if (why.empty()) why = fetchAndStore(r);
    }
  }
  if (count || !why.empty()) {
    shared.unstored.setTrouble(why.empty() ? "" : "the local order pool is not refilled: " + why);
  }
  r.busy.allow(r.pacing.probeWait);
  compactPool(r.db, r.pacing.cycle);
  ++shared.refillCycles;
}

// The end of the wait between two cycles that begins at `now`.
std::chrono::system_clock::time_point nextCycle(std::chrono::system_clock::time_point now,
                                                std::chrono::milliseconds cycle) {
  // Whole seconds, like the deadline of a calendar-clock wait.
  if (cycle % std::chrono::seconds(1) == cycle.zero()) {
    return std::chrono::floor<std::chrono::seconds>(now) + cycle;
  }
  return now + cycle;
}

}  // namespace

RefillPacing refillPacing() {
  std::lock_guard<std::mutex> lock(pacingMutex);
  return pacingSetting;
}

void setRefillPacing(const RefillPacing& pacing) {
  std::lock_guard<std::mutex> lock(pacingMutex);
  pacingSetting = pacing;
}

std::string storeOrderNumbers(sqlite3* db, const PoolOwner& owner,
                              const std::vector<std::string>& numbers) {
  std::string why = beginWrite(db);
  return why.empty() ? insertAndCommit(db, owner, numbers) : why;
}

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

void refillLoop(SessionData& shared, Endpoint endpoint, PoolOwner owner, sqlite3* db) {
  const RefillPacing pacing = refillPacing();
  {
    BusyWait busy(db, shared.running);
    const Refill refill{shared, endpoint, owner, db, busy, pacing};
    std::unique_lock<std::mutex> lock(shared.mutex);
    while (shared.running) {
      try {
        runCycle(refill);
      } catch (...) {
        // Most likely memory ran out; the pool keeps what it has, and the
        // next cycle tries again.
        ++shared.refillCycles;
      }
      // Only the stop ends the wait early; a spurious wake-up just waits on.
      shared.wakeUp.wait_until(lock, nextCycle(std::chrono::system_clock::now(), pacing.cycle),
                               [&] { return !shared.running; });
    }
    lock.unlock();
    // One last, short chance for numbers the file has not taken yet; the
    // session's end must not hang on another program's lock. Whatever the
    // file still refuses ends with the session (the service takes no number
    // back).
    try {
      busy.allow(pacing.finalStoreWait, false);
      storeUnstored(refill);
    } catch (...) {
    }
  }
  sqlite3_close(db);
}

}  // namespace tandrel
