// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "silent_name_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace tandrel::test {
namespace {

[[noreturn]] void fail(const std::string& step) {
  // The message includes strerror(errno) for the failed step.
  throw std::runtime_error("silent name server: " + step + ": " + std::strerror(errno));
}

}  // namespace

SilentNameServer::SilentNameServer() {
  // Non-blocking, so that questions() only drains what has already arrived. Binding port 53 relies
  // on the root mapping inside the sandbox.
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (socket_ < 0) fail("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(53);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(socket_);
    fail("bind 127.0.0.1:53");
  }
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tandrel-dns-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    close(socket_);
    fail("mkdtemp");
  }
  dir_ = pattern;
  const std::string path = dir_ + "/resolv.conf";
  // One attempt with a one-second timeout lets a lookup that never gets an answer give up after
  // about a second.
  std::ofstream(path) << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
  if (mount(path.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
    close(socket_);
    std::filesystem::remove_all(dir_);
    fail("bind-mounting over /etc/resolv.conf");
  }
}

SilentNameServer::~SilentNameServer() {
  // MNT_DETACH detaches the bind mount even while resolver files are still open.
  umount2("/etc/resolv.conf", MNT_DETACH);
  close(socket_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

int SilentNameServer::questions() {
  // Nobody else reads the socket: what waits in it since the last call is
  // new.
  char packet[512];
  while (recv(socket_, packet, sizeof packet, MSG_DONTWAIT) >= 0) ++questions_;
  // Each datagram counts as one question. recv fails with EAGAIN once the socket is empty, which
  // ends the loop.
  return questions_;
}

int threadsAlive() {
  // The static initializer runs only once, on the first call, and is thread-safe.
  static const bool runtimeStarted = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtimeStarted;
  int count = 0;
  // Each entry under /proc/self/task is one thread of this process.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace tandrel::test
