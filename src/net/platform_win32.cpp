// Winsock must be started before the first socket and may be cleaned up after.
#include "net/platform.h"

#include <system_error>
#include <winsock2.h>

namespace tandrel {

int socketLayerStartup() {
  WSADATA data;
  return WSAStartup(0x0202, &data);
}

void socketLayerCleanup() { WSACleanup(); }

void adviseLargeBuffer(void*, size_t) {}

std::string errorText(int errorNumber) {
  return std::generic_category().message(errorNumber);
}

}  // namespace tandrel
