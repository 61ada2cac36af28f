#include "result_codes.h"

#include <tandrel.h>

#include "platform.h"

namespace tandrel::cli {
namespace {

struct CodeName {
  int code;
  const char* name;
  const char* meaning;
};

// Kept in the order of tandrel.h; the meanings are written for someone who
// sees the code on a terminal, not for a programmer.
constexpr CodeName kCodes[] = {
    {ERROR_COMMUNICATION, "ERROR_COMMUNICATION", "the exchange with the service failed"},
    {ERROR_RESPONSE_TOO_LARGE, "ERROR_RESPONSE_TOO_LARGE",
     "the answer was larger than 52,428,800 bytes"},
    {ERROR_RESPONSE_PARSE, "ERROR_RESPONSE_PARSE", "the answer was not an HTTP response"},
    {ERROR_LOGIN, "ERROR_LOGIN", "the service did not accept the login"},
    {ERROR_TLS_CONTEXT, "ERROR_TLS_CONTEXT", "the TLS context could not be created"},
    {ERROR_CONNECT, "ERROR_CONNECT", "the host lookup or the TCP connection failed"},
    {ERROR_TLS_SESSION, "ERROR_TLS_SESSION", "the TLS session could not be created"},
    {ERROR_TLS_SOCKET, "ERROR_TLS_SOCKET", "the TLS session could not be attached to the socket"},
    {ERROR_TLS_HANDSHAKE, "ERROR_TLS_HANDSHAKE",
     "the TLS handshake failed: certificate not trusted or not for this host"},
    {ERROR_UNKNOWN_CATALOG, "ERROR_UNKNOWN_CATALOG",
     "not a catalogue name: use bio, tests, containertypes or panels"},
    {ERROR_TOO_MANY_ORDERS, "ERROR_TOO_MANY_ORDERS", "more than 1000 order numbers asked for"},
    {ERROR_INVALID_ARGUMENT, "ERROR_INVALID_ARGUMENT", "an argument the library refuses"},
    {ERROR_REPORT_LIST, "ERROR_REPORT_LIST", "the list of reports was unreadable or empty"},
};

}  // namespace

std::string describeResultCode(int code, bool mayBeErrno) {
  std::string text = "result code " + std::to_string(code) + " (";
  for (const CodeName& c : kCodes) {
    if (c.code == code) return text + c.name + ": " + c.meaning + ")";
  }
  if (mayBeErrno && code > 0) return text + "system error: " + systemErrorText(code) + ")";
  return text + "not a result code of libTandrel)";
}

}  // namespace tandrel::cli
