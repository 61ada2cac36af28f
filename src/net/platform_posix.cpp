// POSIX sockets need no start-up or clean-up.
#include "net/platform.h"

#include <sys/mman.h>

#include <cstdint>
#include <system_error>

namespace tandrel {

int socketLayerStartup() { return 0; }

void socketLayerCleanup() {}

void adviseLargeBuffer(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (size < 4 * kLargePage) return;
  // Only whole large pages inside the buffer can be advised.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kLargePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

std::string errorText(int errorNumber) {
  // generic_category() uses the thread-safe strerror_r underneath.
  return std::generic_category().message(errorNumber);
}

}  // namespace tandrel
