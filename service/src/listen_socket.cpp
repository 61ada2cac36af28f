// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "listen_socket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace labservice {
namespace {

// Pending connections the kernel holds while every worker is busy; a burst
// of clients beyond it would see their connections refused.
constexpr int kBacklog = 128;

// "Address already in use" reads as "address already in use" after a colon.
std::string lowerFirst(std::string text) {
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

}  // namespace

std::string hostAndPort(const std::string& address, int port) {
  bool ipv6 = address.find(':') != std::string::npos;
  return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

int listenExclusively(const std::string& address, int port, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int resolved = getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (resolved != 0) {
    *error = lowerFirst(gai_strerror(resolved));
    return -1;
  }
  // The first address that works, as a client tries them; the error kept is
  // that of the first one tried, usually the one the user meant.
  int firstError = 0;
  int fd = -1;
  for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
    fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    int yes = 1;
    // No Nagle delay on the connections it accepts (they inherit the
    // option): the server library writes an answer's head and body
    // separately, and the body would otherwise wait for the client's
    // delayed acknowledgement of the head, some 40 ms an answer.
    if (fd >= 0 && setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes) == 0 &&
        bind(fd, a->ai_addr, a->ai_addrlen) == 0 && listen(fd, kBacklog) == 0) {
      break;
    }
    if (firstError == 0) firstError = errno;
    if (fd >= 0) close(fd);
    fd = -1;
  }
  freeaddrinfo(found);
  if (fd < 0) *error = lowerFirst(std::strerror(firstError != 0 ? firstError : EADDRNOTAVAIL));
  return fd;
}

}  // namespace labservice
