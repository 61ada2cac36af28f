// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace tandrel::test {

int listeningSocket(const std::string& address, uint16_t port, int backlog, bool nonBlocking,
             uint16_t* boundPort) {
  const bool ipv6 = address.find(':') != std::string::npos;
  sockaddr_storage addr{};
  socklen_t length;
  bool parsed;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    parsed = inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1;
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    parsed = inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1;
    length = sizeof *v4;
  }
  if (!parsed) {
    errno = EINVAL;
    return -1;
  }
  const int fd = socket(ipv6 ? AF_INET6 : AF_INET,
                        SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
  const int one = 1;
  // Each failing step, including socket itself, ends here; errno is saved before close, which
  // could overwrite it.
  if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0 || listen(fd, backlog) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    const int why = errno;
    if (fd >= 0) close(fd);
    errno = why;
    return -1;
  }
  // addr now holds what getsockname returned, so a request for port 0 reports the ephemeral port
  // the kernel picked, not 0.
  if (boundPort != nullptr) {
    *boundPort = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                            : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  return fd;
}

bool acceptsConnections(uint16_t port) {
  // Only the IPv4 loopback is probed; a listener on ::1 alone reads as false.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A blocking connect; the socket is closed right after, so the listener sees a connection that
  // ends without sending anything.
  const bool connected =
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

}  // namespace tandrel::test
