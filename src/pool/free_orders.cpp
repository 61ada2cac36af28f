// Free order numbers from the service, and the next number for a new order.
#include <cstdlib>
#include <cstring>

#include "net/console.h"
#include "session/private_vexal.h"

namespace tandrel {
namespace {

constexpr int kMaxFreeOrders = 1000;
constexpr char kOrderTag[] = "<orderno>";
constexpr size_t kOrderNumberLength = 10;

}  // namespace

char* PrivateVexal::GetFreeOrders(int count, int* resultCode) {
  outLine("Try to get " + std::to_string(count) + " foldernos");
  if (!connected()) {
    *resultCode = ERROR_COMMUNICATION;
    return nullptr;
  }
  if (count > kMaxFreeOrders) {
    *resultCode = ERROR_TOO_MANY_ORDERS;
    return nullptr;
  }
  std::string target = "/plugins/index.php?act=free-orders&n=" + std::to_string(count);
  return textResult(send({"GET", target, std::nullopt}), resultCode);
}

char* PrivateVexal::GetNextOrder(int* resultCode) {
  char* answer = GetFreeOrders(1, resultCode);
  if (*resultCode != 0) {
    free(answer);
    return nullptr;
  }
  std::string_view text(answer != nullptr ? answer : "");
  size_t tag = text.find(kOrderTag);
  std::string number;
  if (tag != std::string_view::npos &&
      text.size() - tag - strlen(kOrderTag) >= kOrderNumberLength) {
    number = text.substr(tag + strlen(kOrderTag), kOrderNumberLength);
  }
  free(answer);
  if (number.empty()) {
    *resultCode = ERROR_COMMUNICATION;
    return nullptr;
  }
  *resultCode = 0;
  return heapText(number);
}

}  // namespace tandrel
