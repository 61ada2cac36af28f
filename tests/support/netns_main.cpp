// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// main() for every test binary.
//
// Each test process moves into its own user and network namespace before
// anything else runs, so it owns a private loopback interface: TestPeer can
// listen on 127.0.0.1:443 (the library's real port) and any number of test
// binaries can run in parallel without fighting over it. The namespace has to
// be entered while the process is still single-threaded, which is why this
// happens first thing in main() and not in a test fixture.
//
// Then a throwaway PKI is generated and SSL_CERT_FILE points OpenSSL's default
// trust store at its CA, so the code under test verifies certificates exactly
// as in production, only against our root.
//
// SIGPIPE handling is deliberately left at the default: the library has to
// survive a peer that hangs up on its own.

#include <gtest/gtest.h>

#include "sandbox.h"

int main(int argc, char** argv) {
  tandrel::test::Sandbox sandbox;
  if (!sandbox.enter()) return 1;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
