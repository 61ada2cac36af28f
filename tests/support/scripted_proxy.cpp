// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "scripted_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "loopback.h"

namespace tandrel::test {
namespace {

// Every wait wakes this often to see whether the proxy is being destroyed.
constexpr int kTickMs = 50;

// Waits at most kTickMs. A timeout and a poll error both return false, so callers loop and check
// stopping_ again.
bool readable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, kTickMs) > 0;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL makes a closed peer produce an error instead of a SIGPIPE that would end the
    // test process.
    ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

ScriptedProxy::ScriptedProxy(Script script, const std::string& address, uint16_t port,
                             uint16_t peerPort)
    : script_(std::move(script)), peerPort_(peerPort) {
  listenFd_ = listeningSocket(address, port, 8, false);
  if (listenFd_ < 0) {
    throw std::runtime_error("scripted proxy: cannot listen on " + address + ": " +
                             std::strerror(errno));
  }
  // Started last, once listenFd_ is valid, because run() uses the members right away.
  thread_ = std::thread(&ScriptedProxy::run, this);
}

ScriptedProxy::~ScriptedProxy() {
  // Each loop sees the flag within about kTickMs, so join() returns promptly. The listening socket
  // is closed only after the thread has stopped polling it.
  stopping_ = true;
  thread_.join();
  close(listenFd_);
}

std::vector<std::string> ScriptedProxy::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedProxy::run() {
  while (!stopping_) {
    if (!readable(listenFd_)) continue;
    int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // Only one client at a time: the accept loop waits until serve() returns.
    serve(client);
    close(client);
  }
}

void ScriptedProxy::serve(int client) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head. Any bytes after it that arrive in the same recv
  // stay in `head` and reach the script too.
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (stopping_) return;
    if (!readable(client)) continue;
    ssize_t n = recv(client, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    head.append(buffer, static_cast<size_t>(n));
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(head);
  }
  // The script runs outside the mutex, so it may call requests() without deadlock.
  Answer answer = script_(head);
  // Without a tunnel, run() closes the client right after the answer.
  if (!sendAll(client, answer.bytes) || !answer.tunnel) return;
  int peer = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(peerPort_);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (peer >= 0 && connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    relay(client, peer);
  }
  if (peer >= 0) close(peer);
}

void ScriptedProxy::relay(int client, int peer) {
  char buffer[16384];
  while (!stopping_) {
    pollfd watch[2] = {{client, POLLIN, 0}, {peer, POLLIN, 0}};
    if (poll(watch, 2, kTickMs) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (watch[i].revents == 0) continue;
      ssize_t n = recv(watch[i].fd, buffer, sizeof buffer, 0);
      // Forwards up to 16 KiB at a time and ends as soon as either side closes or errors.
      if (n <= 0 || !sendAll(watch[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace tandrel::test
