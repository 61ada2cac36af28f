// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "stalled_listener.h"

#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

namespace tandrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// 1 rather than 0: with a backlog of 0 some kernels admit even our own fillers
// only through SYN cookies, which net.ipv4.tcp_syncookies=0 turns off.
constexpr int kStalledBacklog = 1;
// Enough for the queue of kStalledBacklog, with room for a filler that lost
// its place to a client connecting at the same moment.
constexpr int kMaxFillers = 4;
constexpr std::chrono::seconds kFillerPatience{1};

// Waits for a non-blocking connect to finish; true if it succeeded.
bool connected(int fd) {
  const Clock::time_point deadline = Clock::now() + kFillerPatience;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    const int n = poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;  // tests run timers that signal any thread
    if (n != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
  }
}

bool sameAddress(const sockaddr_in& a, const sockaddr_in& b) {
  return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
}

}  // namespace

StalledListener::StalledListener(int listenFd, int backlog)
    : listenFd_(listenFd), backlog_(backlog) {}

StalledListener::~StalledListener() {
  for (const Filler& filler : fillers_) close(filler.fd);
}

bool StalledListener::stall() {
  if (listen(listenFd_, kStalledBacklog) != 0) return false;
  stalled_ = true;
  for (int i = 0; i < kMaxFillers && !queueFull(); ++i) {
    if (!addFiller()) return false;
  }
  if (queueFull()) return true;
  errno = EAGAIN;
  return false;
}

bool StalledListener::release() {
  if (listen(listenFd_, backlog_) != 0) return false;
  stalled_ = false;
  return true;
}

bool StalledListener::takeFiller(const sockaddr_in& peer) {
  const auto it = std::find_if(fillers_.begin(), fillers_.end(), [&](const Filler& filler) {
    return sameAddress(filler.address, peer);
  });
  if (it == fillers_.end()) return false;
  close(it->fd);
  fillers_.erase(it);
  return true;
}

bool StalledListener::addFiller() {
  sockaddr_in target{};
  socklen_t length = sizeof target;
  if (getsockname(listenFd_, reinterpret_cast<sockaddr*>(&target), &length) != 0) return false;
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int before = queueLength();
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0 &&
      errno != EINPROGRESS) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return false;
  }
  // On loopback this takes microseconds, unless a client took the last place
  // in the queue just before us and our SYN was dropped: then the queue is
  // full anyway and this filler is not needed.
  Filler filler{fd, {}};
  length = sizeof filler.address;
  if (!connected(fd) ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&filler.address), &length) != 0) {
    close(fd);
    return true;
  }
  fillers_.push_back(filler);
  // The connection joins the queue once the listener has seen our final ACK.
  const Clock::time_point deadline = Clock::now() + kFillerPatience;
  while (queueLength() <= before && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// For a listener, TCP_INFO reports the accept queue's length in tcpi_unacked
// and its backlog in tcpi_sacked; the queue is full once the length exceeds
// the backlog.
int StalledListener::queueLength() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(listenFd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return -1;
  return static_cast<int>(info.tcpi_unacked);
}

bool StalledListener::queueFull() const {
  tcp_info info{};
  socklen_t length = sizeof info;
  if (getsockopt(listenFd_, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return false;
  return info.tcpi_unacked > info.tcpi_sacked;
}

}  // namespace tandrel::test
