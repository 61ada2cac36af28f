#include "scripted_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tandrel::test {
namespace {

// Every wait wakes this often to see whether the proxy is being destroyed.
constexpr int kTickMs = 50;

bool readable(int fd) {
  pollfd watch{fd, POLLIN, 0};
  return poll(&watch, 1, kTickMs) > 0;
}

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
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
  const bool ipv6 = address.find(':') != std::string::npos;
  listenFd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_storage addr{};
  socklen_t length;
  if (ipv6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&addr);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr);
    length = sizeof *v6;
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&addr);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &v4->sin_addr);
    length = sizeof *v4;
  }
  const int one = 1;
  if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), length) != 0 ||
      listen(listenFd_, 8) != 0) {
    std::string why = std::strerror(errno);
    if (listenFd_ >= 0) close(listenFd_);
    throw std::runtime_error("scripted proxy: cannot listen on " + address + ": " + why);
  }
  thread_ = std::thread(&ScriptedProxy::run, this);
}

ScriptedProxy::~ScriptedProxy() {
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
    serve(client);
    close(client);
  }
}

void ScriptedProxy::serve(int client) {
  std::string head;
  char buffer[4096];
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
  Answer answer = script_(head);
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
      if (n <= 0 || !sendAll(watch[1 - i].fd, std::string(buffer, static_cast<size_t>(n)))) {
        return;
      }
    }
  }
}

}  // namespace tandrel::test
