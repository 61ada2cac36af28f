// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The system headers behind the BSD socket names the connection code uses
// (getaddrinfo, inet_pton, sockaddr_in, htons, ...). Both systems spell those
// the same; only where they are declared differs, and this is the one place
// that knows. Everything that does differ sits behind platform/platform.h.
#ifndef TANDREL_PLATFORM_SOCKET_HEADERS_H_
#define TANDREL_PLATFORM_SOCKET_HEADERS_H_

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX  // <windows.h> would otherwise take std::min and std::max away
#endif
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#endif  // TANDREL_PLATFORM_SOCKET_HEADERS_H_
