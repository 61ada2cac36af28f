// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Captures what a piece of code writes to standard output and error.
//
// File descriptors 1 and 2 themselves are redirected, so output is caught no
// matter how it is written: printf, fputs, std::cout, or write(2).
//
// Threading: not thread-safe by nature. While f runs, output from every other
// thread in the process lands in the capture too, so call it only while no
// other thread writes to stdout or stderr, and never concurrently with itself.
#ifndef TANDREL_TESTS_SUPPORT_CAPTURE_H_
#define TANDREL_TESTS_SUPPORT_CAPTURE_H_

#include <functional>
#include <string>

namespace tandrel::test {

struct Output {
  std::string out;  // everything written to fd 1
  std::string err;  // everything written to fd 2
};

// Runs f with fds 1 and 2 redirected to temporary files and returns what was
// written. The original descriptors are restored even if f throws (the
// exception then propagates). Aborts if the redirection cannot be set up.
Output captureOutput(const std::function<void()>& f);

}  // namespace tandrel::test

#endif  // TANDREL_TESTS_SUPPORT_CAPTURE_H_
