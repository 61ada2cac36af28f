// POSIX sockets need no start-up or clean-up.
#include "net/platform.h"

#include <system_error>

namespace tandrel {

int socketLayerStartup() { return 0; }

void socketLayerCleanup() {}

std::string errorText(int errorNumber) {
  // generic_category() uses the thread-safe strerror_r underneath.
  return std::generic_category().message(errorNumber);
}

}  // namespace tandrel
