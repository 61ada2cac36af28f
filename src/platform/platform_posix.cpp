// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// POSIX sockets need no start-up or clean-up; waits are poll(2), and the
// wake-up that ends them early is a self-pipe.
#include "platform/platform.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <system_error>

namespace tandrel {

int socketLayerStartup() { return 0; }

void socketLayerCleanup() {}

void adviseLargeBuffer(void* data, size_t size) {
#ifdef MADV_HUGEPAGE
  // Large pages are 2 MiB here. Buffers under four of them (8 MiB) are skipped; larger ones are
  // advised only over the whole pages inside them.
  constexpr uintptr_t kLargePage = uintptr_t{2} << 20;
  if (size < 4 * kLargePage) return;
  // Only whole large pages inside the buffer can be advised.
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kLargePage - 1) & ~(kLargePage - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kLargePage - 1);
  // Example: a 10 MiB buffer at 0x1000 rounds `begin` up to 0x200000 and `end` down to 0xA00000,
  // so 8 MiB is advised. The check skips an empty range, and madvise's result is ignored because
  // the call is only a hint.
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

int timedOutError() { return ETIMEDOUT; }

int lastSocketError() { return errno; }

std::string lookupErrorText(int status) { return gai_strerror(status); }

int openStreamSocket(int family) {
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
}

int sendNoSignal(int socket, const char* data, int length) {
  ssize_t written;
  do {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE, with no SIGPIPE. Only EINTR is
    // retried, so EAGAIN reaches the caller for a wait. The result fits in an int because it is at
    // most `length`.
    written = send(socket, data, static_cast<size_t>(length), MSG_NOSIGNAL);
  } while (written < 0 && errno == EINTR);
  return static_cast<int>(written);
}

int receiveSome(int socket, char* data, int length) {
  ssize_t got;
  do {
    got = recv(socket, data, static_cast<size_t>(length), 0);
  } while (got < 0 && errno == EINTR);
  return static_cast<int>(got);
}

// Both values are tested because some systems give EAGAIN and EWOULDBLOCK different numbers.
bool wouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

int setNonBlocking(int socket) {
  int flags = fcntl(socket, F_GETFL);
  // The existing flags are kept, with O_NONBLOCK added. The errno returned comes from whichever
  // fcntl call failed.
  if (flags < 0 || fcntl(socket, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

void enableKeepAlive(int socket) {
  const int on = 1;
  setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
#if defined(TCP_KEEPIDLE) && defined(TCP_KEEPINTVL) && defined(TCP_KEEPCNT)
  // Set only where the system names all three options. Otherwise SO_KEEPALIVE alone runs with the
  // system's own timings.
  const int idleSeconds = 60, intervalSeconds = 10, probes = 6;
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
#endif
}

void sendWithoutDelay(int socket) {
  const int on = 1;
  setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The shared object is linked with `-z nodelete` (src/CMakeLists.txt).
void keepLibraryLoaded() {}

bool openWakeUp(WakeUp* wake) {
  int ends[2];
  // Both ends are non-blocking, so a raise on a full pipe fails at once instead of hanging, and a
  // lower stops at EAGAIN once the pipe is empty.
  if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  wake->handles[0] = ends[0];
  wake->handles[1] = ends[1];
  return true;
}

void closeWakeUp(WakeUp* wake) {
  for (std::intptr_t& end : wake->handles) {
    if (end >= 0) close(static_cast<int>(end));
    // Each end is reset to -1, so closing twice, or closing a wake-up that never opened, closes
    // nothing.
    end = -1;
  }
}

void raiseWakeUp(const WakeUp& wake) {
  if (wake.handles[1] < 0) return;
  const char byte = 1;
  // A full pipe is raised already.
  while (write(static_cast<int>(wake.handles[1]), &byte, 1) < 0 && errno == EINTR) {
  }
}

void lowerWakeUp(const WakeUp& wake) {
  if (wake.handles[0] < 0) return;
  char drained[64];
  for (;;) {
    ssize_t got = read(static_cast<int>(wake.handles[0]), drained, sizeof drained);
    // Reading continues until the pipe is empty (EAGAIN) or the write end is gone (0), so one
    // lower clears any number of raises.
    if (got > 0 || (got < 0 && errno == EINTR)) continue;
    return;
  }
}

SocketWait waitForSocket(int socket, bool forWrite, int timeoutMs, const WakeUp* wake) {
  using Clock = std::chrono::steady_clock;
  // A negative `timeoutMs` puts the deadline in the past, but the deadline is read only when
  // `timeoutMs >= 0`. poll() itself treats -1 as no limit.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  pollfd watch[2] = {{socket, static_cast<short>(forWrite ? POLLOUT : POLLIN), 0},
                     {wake != nullptr ? static_cast<int>(wake->handles[0]) : -1, POLLIN, 0}};
  // A missing wake-up, or an empty one, leaves poll() watching only the socket.
  const nfds_t count = watch[1].fd >= 0 ? 2 : 1;
  int left = timeoutMs;
  for (;;) {
    int ready = poll(watch, count, left);
    // When the socket and the wake-up are both ready, the wake-up wins.
    if (ready > 0) return count == 2 && watch[1].revents != 0 ? SocketWait::kWoken
                                                              : SocketWait::kReady;
    if (ready == 0) return SocketWait::kTimedOut;
    if (errno != EINTR) return SocketWait::kFailed;
    if (timeoutMs >= 0) {
      // Rounding up keeps a wait from ending early. For example, 0.3 ms left becomes 1 ms, not 0,
      // which would make poll() return at once.
      auto rest = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (rest <= 0) return SocketWait::kTimedOut;
      left = static_cast<int>(rest);
    }
  }
}

std::string environmentVariable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// This is the kernel's thread number, which process viewers show, not the value of pthread_self().
unsigned long currentThreadId() { return static_cast<unsigned long>(syscall(SYS_gettid)); }

const char* platformName() {
#if defined(__linux__) && defined(__x86_64__)
  return "Linux x86_64";
#elif defined(__linux__) && defined(__aarch64__)
  return "Linux aarch64";
#elif defined(__linux__)
  return "Linux";
#else
  return "POSIX";
#endif
}

int startConnect(int socket, const void* address, unsigned addressLength) {
  if (connect(socket, static_cast<const sockaddr*>(address), addressLength) == 0) return 0;
  // A non-blocking connect goes on in the background; one interrupted by a
  // signal goes on as well and must not be started again.
  return errno == EINPROGRESS || errno == EINTR ? 0 : errno;
}

int connectResult(int socket) {
  int error = 0;
  socklen_t length = sizeof error;
  // SO_ERROR holds the outcome of the background connect; 0 means it succeeded.
  if (getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

void closeSocket(int socket) {
  if (socket >= 0) close(socket);
}

bool localCalendarTime(std::time_t instant, std::tm* calendar) {
  // localtime_r fills the caller's `calendar`, not a shared static, so threads never overwrite
  // each other's result.
  return localtime_r(&instant, calendar) != nullptr;
}

// OpenSSL's default paths are where the system keeps its roots already.
void addSystemRoots(SSL_CTX*) {}

}  // namespace tandrel
