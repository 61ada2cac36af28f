// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A private world for one test or benchmark process: its own user, network
// and mount namespace (so 127.0.0.1:443 is ours alone and parallel runs never
// collide, and /etc/hosts can name test hosts of our own) and a throwaway PKI whose CA OpenSSL's default trust store is pointed at
// through SSL_CERT_FILE.
//
// Threading: enter() must run while the process is still single-threaded
// (the kernel refuses a new user namespace otherwise), so call it first thing
// in main(). Child processes started afterwards share the namespace.
#ifndef TANDREL_TESTS_SUPPORT_SANDBOX_H_
#define TANDREL_TESTS_SUPPORT_SANDBOX_H_

#include <string>

namespace tandrel::test {

class Sandbox {
 public:
  Sandbox() = default;
  // Removes the PKI directory.
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Enters the namespaces, brings loopback up, generates and installs the
  // PKI. Returns false after printing the failing step to standard error.
  // In a child process of a sandboxed process it does nothing: the child
  // shares its parent's network and trusted CA.
  bool enter();

  // Set in the environment of a sandboxed process, and so of its children.
  static const char* const kInsideVariable;
  // Lines added to /etc/hosts inside the sandbox: "two-addresses.test" has
  // 127.0.0.1 and 127.0.0.2, which the resolver gives in that order;
  // "six-only.test" has ::1 alone.
  static const char* const kHostEntries;

 private:
  std::string dir_;
};

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_SANDBOX_H_
