// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The service's listening socket, opened by the service itself rather than by
// the server library: the library would set SO_REUSEPORT, which lets a second
// instance listen on the same port unnoticed while the kernel spreads the
// connections over both, each handing out the same order numbers.
#ifndef TANDREL_SERVICE_LISTEN_SOCKET_H_
#define TANDREL_SERVICE_LISTEN_SOCKET_H_

#include <string>

namespace labservice {

// "127.0.0.1:443", or "[::1]:443" for an IPv6 address.
std::string hostAndPort(const std::string& address, int port);

// A TCP socket bound to `address` and `port` for this process alone and
// listening. SO_REUSEADDR is set, so that a restart is not kept waiting by
// the last run's closing connections; it never lets two sockets listen on one
// port. Returns the descriptor (close-on-exec), or -1 with `error` set to the
// reason in words ("address already in use").
int listenExclusively(const std::string& address, int port, std::string* error);

}  // namespace labservice

#endif  // TANDREL_SERVICE_LISTEN_SOCKET_H_
