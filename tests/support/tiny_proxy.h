// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A real HTTP proxy for the tests: Debian's tinyproxy, started as a child
// process on 127.0.0.1 inside the test process's private network namespace,
// with a configuration of our own (which ports it tunnels to, whether it
// wants credentials) and a log that tells which tunnels it was asked for.
//
// Threading: one thread at a time. The destructor stops the proxy.
#ifndef TANDREL_TESTS_SUPPORT_TINY_PROXY_H_
#define TANDREL_TESTS_SUPPORT_TINY_PROXY_H_

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tandrel::test {

class TinyProxy {
 public:
  struct Options {
    uint16_t port = 3128;
    std::vector<uint16_t> connectPorts = {443};  // the only ports it tunnels to
    std::string user;                            // with a password: Basic credentials wanted
    std::string password;
  };

  // Starts the proxy and waits until it listens; throws std::runtime_error
  // if it does not.
  explicit TinyProxy(Options options);
  TinyProxy() : TinyProxy(Options{}) {}
  ~TinyProxy();
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  // "http://127.0.0.1:<port>", without credentials.
  std::string url() const;
  // The targets of the CONNECT requests it received so far, in order
  // ("localhost:443").
  std::vector<std::string> tunnels() const;

 private:
  Options options_;
  std::string dir_;
  pid_t pid_ = -1;
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_TINY_PROXY_H_
