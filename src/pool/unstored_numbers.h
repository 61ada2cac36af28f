// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// UnstoredNumbers: order numbers the service has issued to a session's
// refill that are not in orders.db yet, because the file could not take
// them when they came. The service never issues a number twice, so these
// are kept until they are stored or handed out, whichever comes first, and
// each leaves this set exactly once.
//
// It also keeps, for people, why the pool is not being refilled, if it is
// not (the file read-only, locked by another program, ...).
//
// Threading: safe from any thread; the session's thread hands numbers out
// while its refill thread stores them.
#ifndef TANDREL_POOL_UNSTORED_NUMBERS_H_
#define TANDREL_POOL_UNSTORED_NUMBERS_H_

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tandrel {

class UnstoredNumbers {
 public:
  // Adds numbers just fetched.
  void keep(const std::vector<std::string>& numbers);
  bool empty() const;
  size_t size() const;

  // Removes and returns the lowest number; nullopt when there is none.
  std::optional<std::string> takeLowest();

  // Calls store(numbers) with every number held, while no number can be
  // handed out, and forgets them all when it returns "" (they are stored
  // now). Returns what store returned.
  std::string storeWith(const std::function<std::string(const std::vector<std::string>&)>& store);

  // Why the pool is not being refilled; "" while it is.
  std::string trouble() const;
  void setTrouble(std::string why);

 private:
  mutable std::mutex mutex;
  std::vector<std::string> numbers;  // guarded by mutex
  std::string why;                   // guarded by mutex
};

}  // namespace tandrel

#endif  // TANDREL_POOL_UNSTORED_NUMBERS_H_
