// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A name server that never answers, for tests of lookups that take too long.
//
// While it lives, the process's resolver asks it, and only it, about every
// name that /etc/hosts does not hold: a UDP socket on 127.0.0.1:53 that takes
// the questions and never answers, named in a resolv.conf of our own that is
// bind-mounted over /etc/resolv.conf inside the sandbox's private mount
// namespace (glibc notices the new file at the next lookup). The resolver
// gives up on it after about one second (timeout:1 attempts:1), so lookups
// left behind by a test end soon after it.
//
// Threading: create and destroy it on one thread; lookups may run on any.
// REQUIRES: the process is inside the Sandbox.
#ifndef TANDREL_TESTS_SUPPORT_SILENT_NAME_SERVER_H_
#define TANDREL_TESTS_SUPPORT_SILENT_NAME_SERVER_H_

#include <string>

namespace tandrel::test {

class SilentNameServer {
 public:
  // Throws std::runtime_error when the socket or the mount cannot be made.
  SilentNameServer();
  // Puts the machine's resolv.conf back.
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  // Questions received so far (each A or AAAA query counts).
  int questions();

 private:
  int socket_ = -1;
  int questions_ = 0;
  std::string dir_;
};

// Threads of this process alive now (/proc/self/task). The first call
// starts and ends a thread first: a sanitizer's runtime may start a thread of
// its own at the process's first thread, and that one is then counted from
// the start.
int threadsAlive();

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_SILENT_NAME_SERVER_H_
