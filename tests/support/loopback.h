// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Sockets on the test namespace's own addresses, as the harness's servers
// and the benchmarks' helpers need them.
#ifndef TANDREL_TESTS_SUPPORT_LOOPBACK_H_
#define TANDREL_TESTS_SUPPORT_LOOPBACK_H_

#include <cstdint>
#include <string>

namespace tandrel::test {

// A listening TCP socket on `address` (an IPv4 or IPv6 literal) and `port`
// (0: any free one), with SO_REUSEADDR and close-on-exec, non-blocking when
// asked. Returns the socket and sets *boundPort (when given) to the port it
// got, or returns -1 with errno telling why.
int listeningSocket(const std::string& address, uint16_t port, int backlog, bool nonBlocking,
             uint16_t* boundPort = nullptr);

// Whether something accepts connections on 127.0.0.1:`port` now.
bool acceptsConnections(uint16_t port);

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_LOOPBACK_H_
