// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Tells the service the client's database version and update time. Only the
// outcome matters to the caller; the answer text is dropped.
#include "requests/percent_encode.h"
#include "session/private_vexal.h"

namespace tandrel {

int PrivateVexal::SendClientInfo(const std::string& dbVersion, const std::string& updateTime) {
  std::string target = "/plugins/index.php?act=send-info&db-version=" + percentEncode(dbVersion) +
                       "&update-time=" + percentEncode(updateTime);
  Outcome outcome = send({"GET", target, std::nullopt});
  if (outcome.stage == Outcome::kAborted) return ERROR_ABORTED;
  return outcome.ok() ? 0 : ERROR_COMMUNICATION;
}

}  // namespace tandrel
