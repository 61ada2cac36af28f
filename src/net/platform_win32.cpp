// Winsock must be started before the first socket and may be cleaned up
// after; waits are WSAPoll.
#include "net/platform.h"

#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

#include <chrono>
#include <system_error>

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

int lastSocketError() { return WSAGetLastError(); }

int setNonBlocking(int socket) {
  u_long on = 1;
  return ioctlsocket(static_cast<SOCKET>(socket), FIONBIO, &on) == 0 ? 0 : WSAGetLastError();
}

void enableKeepAlive(int socket) {
  // Idle 60 s, then a probe every 10 s; Windows itself gives up after 10.
  tcp_keepalive settings{1, 60000, 10000};
  DWORD returned = 0;
  WSAIoctl(static_cast<SOCKET>(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr,
           0, &returned, nullptr, nullptr);
}

SocketWait waitForSocket(int socket, bool forWrite, int timeoutMs) {
  // Windows has no signals that interrupt a wait, so one call is enough.
  WSAPOLLFD watch{static_cast<SOCKET>(socket), static_cast<SHORT>(forWrite ? POLLOUT : POLLIN), 0};
  int ready = WSAPoll(&watch, 1, timeoutMs);
  if (ready > 0) return SocketWait::kReady;
  return ready == 0 ? SocketWait::kTimedOut : SocketWait::kFailed;
}

int startConnect(int socket, const void* address, unsigned addressLength) {
  if (connect(static_cast<SOCKET>(socket), static_cast<const sockaddr*>(address),
              static_cast<int>(addressLength)) == 0) {
    return 0;
  }
  int error = WSAGetLastError();
  return error == WSAEWOULDBLOCK ? 0 : error;
}

int connectResult(int socket) {
  int error = 0;
  int length = sizeof error;
  if (getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_ERROR,
                 reinterpret_cast<char*>(&error), &length) != 0) {
    return WSAGetLastError();
  }
  return error;
}

void closeSocket(int socket) {
  if (socket >= 0) closesocket(static_cast<SOCKET>(socket));
}

}  // namespace tandrel
