// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "result_codes.h"

#include <tandrel.h>

#include "platform.h"

namespace tandrel::cli {
namespace {

// ERROR_COMMUNICATION's status is not fixed: it depends on whether the
// service's answer came (see exitStatusFor).
constexpr int kDependsOnExchange = -1;

struct CodeRow {
  int code;
  const char* name;
  const char* meaning;
  int status;  // an ExitStatus, or kDependsOnExchange
};

// Kept in the order of tandrel.h; the meanings are written for someone who
// sees the code on a terminal, not for a programmer. The codes the library
// gives before sending anything (200 to 202) are mistakes in what the tool
// was asked, though the tool checks those arguments itself first.
constexpr CodeRow kCodes[] = {
    {ERROR_COMMUNICATION, "ERROR_COMMUNICATION", "the exchange with the service failed",
     kDependsOnExchange},
    {ERROR_RESPONSE_TOO_LARGE, "ERROR_RESPONSE_TOO_LARGE",
     "the answer was larger than 52,428,800 bytes", kExitUnreachable},
    {ERROR_RESPONSE_PARSE, "ERROR_RESPONSE_PARSE", "the answer was not an HTTP response",
     kExitUnreachable},
    {ERROR_LOGIN, "ERROR_LOGIN", "the service did not accept the login", kExitLoginRefused},
    {ERROR_TLS_CONTEXT, "ERROR_TLS_CONTEXT", "the TLS context could not be created",
     kExitUnreachable},
    {ERROR_CONNECT, "ERROR_CONNECT", "the host lookup or the TCP connection failed",
     kExitUnreachable},
    {ERROR_TLS_SESSION, "ERROR_TLS_SESSION", "the TLS session could not be created",
     kExitUnreachable},
    {ERROR_TLS_SOCKET, "ERROR_TLS_SOCKET", "the TLS session could not be attached to the socket",
     kExitUnreachable},
    {ERROR_TLS_HANDSHAKE, "ERROR_TLS_HANDSHAKE",
     "the TLS handshake failed: certificate not trusted or not for this host", kExitUnreachable},
    {ERROR_OUT_OF_MEMORY, "ERROR_OUT_OF_MEMORY", "memory ran out", kExitOutOfMemory},
    {ERROR_ABORTED, "ERROR_ABORTED", "the call was cancelled", kExitInterrupted},
    {ERROR_UNKNOWN_CATALOG, "ERROR_UNKNOWN_CATALOG",
     "not a catalogue name: use bio, tests, containertypes or panels", kExitUsage},
    {ERROR_TOO_MANY_ORDERS, "ERROR_TOO_MANY_ORDERS", "more than 1000 order numbers asked for",
     kExitUsage},
    {ERROR_INVALID_ARGUMENT, "ERROR_INVALID_ARGUMENT", "an argument the library refuses",
     kExitUsage},
    {ERROR_REPORT_LIST, "ERROR_REPORT_LIST", "the list of reports was unreadable or empty",
     kExitRefused},
};

const CodeRow* rowFor(int code) {
  for (const CodeRow& row : kCodes) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

bool startsWith(const std::string& text, const char* prefix) {
  return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The library describes an exchange that broke, after which it closes the
// connection, in exactly these sentences, and a login that a failing service
// (or a server in front of it) answered with a 5xx as a service that "could
// not be reached"; every other ERROR_COMMUNICATION follows an answer that
// came ("host:port answered 404 Not Found: ...", an answer without the
// number asked for).
bool exchangeBroke(const std::string& failure) {
  return failure.empty() || startsWith(failure, "the request to ") ||
         startsWith(failure, "the answer of ") || startsWith(failure, "no connection to ") ||
         (startsWith(failure, "the service at ") &&
          failure.find(" could not be reached: ") != std::string::npos);
}

}  // namespace

ExitStatus exitStatusFor(int code, bool mayBeErrno, const std::string& failure) {
  const CodeRow* row = rowFor(code);
  if (row == nullptr) return mayBeErrno && code > 0 ? kExitLocalFile : kExitRefused;
  if (row->status == kDependsOnExchange) {
    return exchangeBroke(failure) ? kExitUnreachable : kExitRefused;
  }
  return static_cast<ExitStatus>(row->status);
}

std::string describeResultCode(int code, bool mayBeErrno) {
  std::string text = "result code " + std::to_string(code) + " (";
  if (const CodeRow* row = rowFor(code)) return text + row->name + ": " + row->meaning + ")";
  if (mayBeErrno && code > 0) return text + "system error: " + systemErrorText(code) + ")";
  return text + "not a result code of libTandrel)";
}

}  // namespace tandrel::cli
