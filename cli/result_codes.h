// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// How the tool ends: its exit statuses, and the one table that maps
// libTandrel's result codes to them, with a name and a meaning for people.
#ifndef TANDREL_CLI_RESULT_CODES_H_
#define TANDREL_CLI_RESULT_CODES_H_

#include <string>

namespace tandrel::cli {

// Exit statuses of the tool. Scripts branch on them, so each keeps its
// meaning from release to release; --help and tandrel(1) list them.
enum ExitStatus {
  kExitSuccess = 0,
  kExitRefused = 1,       // the service answered and said no, or nothing usable
  kExitUsage = 2,         // the command line, configuration or an argument is wrong;
                          // nothing was sent
  kExitLoginRefused = 3,  // the service did not accept the login
  kExitUnreachable = 4,   // no connection, TLS failed, the exchange broke or stalled,
                          // or a 5xx answered the login
  kExitLocalFile = 5,     // a local file could not be read or written (standard
                          // output included)
  kExitOutOfMemory = 6,
  kExitInterrupted = 130,  // Ctrl-C: 128 + SIGINT, as shells report it
};

// The exit status for a login or an operation that gave `code` (not 0).
// `failure` is the library's GetLastFailure() text: ERROR_COMMUNICATION
// stands both for an answer that said no and for an exchange that broke,
// and only the text tells which. With `mayBeErrno` (report files) a code
// outside the library's table is a system error number from writing a file.
ExitStatus exitStatusFor(int code, bool mayBeErrno, const std::string& failure);

// "result code 105 (ERROR_CONNECT: the host lookup or the TCP connection
// failed)": what a code means when the library gave no text of its own, and
// the extra line of --verbose.
std::string describeResultCode(int code, bool mayBeErrno = false);

}  // namespace tandrel::cli

#endif  // TANDREL_CLI_RESULT_CODES_H_
