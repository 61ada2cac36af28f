// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Free order numbers from the service, and the next number for a new order.
#include <cstdlib>

#include "log/console.h"
#include "pool/refill.h"
#include "session/private_vexal.h"

namespace tandrel {
namespace {

constexpr int kMaxFreeOrders = 1000;

}  // namespace

char* PrivateVexal::GetFreeOrders(int count, int* resultCode) {
  outLine("Try to get " + std::to_string(count) + " foldernos");
  if (!connected()) {
    *resultCode = notConnected();
    return nullptr;
  }
  if (count > kMaxFreeOrders) {
    noteFailure("at most " + std::to_string(kMaxFreeOrders) +
                " order numbers can be asked for at once, not " + std::to_string(count));
    *resultCode = ERROR_TOO_MANY_ORDERS;
    return nullptr;
  }
  std::string target = "/plugins/index.php?act=free-orders&n=" + std::to_string(count);
  return textResult(send({"GET", target, std::nullopt}), resultCode);
}

char* PrivateVexal::GetNextOrder(int* resultCode) {
  // Why the pool had none to give, when it is more than an empty pool: told
  // with a failure of the service's path below, which is then the last one.
  std::string poolTrouble;
  if (pool) {
    if (std::optional<std::string> number = pool->take(&poolTrouble)) {
      *resultCode = 0;
      return heapText(*number);
    }
  } else {
    poolTrouble = shared->unstored.trouble();
  }
  // No pool, an empty one, or a take that could not complete: ask the
  // service for one number, which is not stored.
  char* answer = GetFreeOrders(1, resultCode);
  std::string number;
  if (*resultCode == 0 && answer != nullptr) {
    std::vector<std::string_view> numbers = orderNumbersIn(answer);
    if (!numbers.empty()) number = numbers.front();
  }
  free(answer);
  if (*resultCode == 0 && number.empty()) {
    noteFailure("the service's answer holds no order number");
    *resultCode = ERROR_COMMUNICATION;
  }
  if (*resultCode != 0) {
    if (!poolTrouble.empty()) {
      noteFailure(lastFailure().empty() ? poolTrouble : lastFailure() + "; " + poolTrouble);
    }
    return nullptr;
  }
  return heapText(number);
}

}  // namespace tandrel
