// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Reference catalogues. Every failure, an unreadable answer included, is
// ERROR_COMMUNICATION with no text: callers of these two never see reader codes.
// Both only read, so either may go out once more on a new connection.
#include <array>
#include <cstring>

#include "session/private_vexal.h"

namespace tandrel {
namespace {

constexpr std::array<const char*, 4> kCatalogs = {"bio", "tests", "containertypes", "panels"};

bool isKnownCatalog(const char* name) {
  for (const char* known : kCatalogs) {
    if (strcmp(name, known) == 0) return true;
  }
  return false;
}

}  // namespace

char* PrivateVexal::GetDictionary(const char* catalogName, int* resultCode) {
  if (!connected()) {
    *resultCode = notConnected();
    return nullptr;
  }
  if (!isKnownCatalog(catalogName)) {
    noteFailure(std::string("unknown catalogue \"") + catalogName +
                "\": the catalogues are bio, tests, containertypes and panels");
    *resultCode = ERROR_UNKNOWN_CATALOG;
    return nullptr;
  }
  std::string target = std::string("/plugins/index.php?act=get-catalog&catalog=") + catalogName;
  return textResult(send({"GET", target, std::nullopt, Effect::kReadsOnly}), resultCode, true);
}

char* PrivateVexal::GetDictionaryConsumables(int* resultCode) {
  return textResult(
      send({"GET", "/plugins/index.php?act=get-consumable-dict", std::nullopt, Effect::kReadsOnly}),
      resultCode, true);
}

}  // namespace tandrel
