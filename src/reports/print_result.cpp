// Report downloads are not available yet: every call answers
// ERROR_COMMUNICATION without sending anything.
#include "session/private_vexal.h"

namespace tandrel {

int PrivateVexal::GetPrintResult(const char*, const char*) { return ERROR_COMMUNICATION; }

int PrivateVexal::GetPrintResultQuiet(const char*, const char*) { return ERROR_COMMUNICATION; }

std::vector<std::string> PrivateVexal::GetPrintResultAll(const char*, const char*,
                                                         int* resultCode) {
  *resultCode = ERROR_COMMUNICATION;
  return {};
}

}  // namespace tandrel
