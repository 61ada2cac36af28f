// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The HTTPS side: a cpp-httplib server that turns each request into a Call for
// the Service, writes its Reply, and logs one line per request to standard
// output. Runs until SIGTERM or SIGINT.
#ifndef TANDREL_SERVICE_SERVER_H_
#define TANDREL_SERVICE_SERVER_H_

#include <string>

#include "service.h"

namespace labservice {

struct ServerOptions {
  std::string address = "127.0.0.1";
  int port = 443;
  std::string certFile;
  std::string keyFile;
  int keepAliveSeconds = 60;
  // How long a request may take to arrive, from its first byte to the end of
  // its body.
  int requestSeconds = 60;
};

// REQUIRES: SIGTERM and SIGINT are blocked in the calling thread, before any
// other thread was started (they are then awaited with sigwait).
// Returns the process exit status.
int runServer(const ServerOptions& options, Service& service);

}  // namespace labservice

#endif  // TANDREL_SERVICE_SERVER_H_
