// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Client information: percent-encoded values, and a plain 0 or 100.
#include "operation_table.h"

namespace tandrel::test {
namespace {

// Both values are kept as std::string copies, so embedded zero bytes survive. SendClientInfo
// returns only a code, so the text is always nullopt.
std::function<CallResult(PrivateVexal&)> info(std::string version, std::string time) {
  return [version, time](PrivateVexal& s) {
    return CallResult{s.SendClientInfo(version, time), std::nullopt};
  };
}

// The values go into the query as given, so callers pass them already encoded.
std::string target(const std::string& version, const std::string& time) {
  return "/plugins/index.php?act=send-info&db-version=" + version + "&update-time=" + time;
}

TEST(ClientInfo, Requests) {
  // Only letters and digits pass unencoded. "1.2" becomes "1%2E2", and "2014-01-31 12:00" becomes
  // "2014%2D01%2D31%2012%3A00". std::string("a\0b", 3) keeps the zero byte, which is sent as %00.
  std::vector<OperationCase> cases = {
      {"encoded values", info("1.2", "2014-01-31 12:00"), http(200, "ignored"),
       getRequest(target("1%2E2", "2014%2D01%2D31%2012%3A00")), {0, std::nullopt}},
      {"empty values", info("", ""), http(200, ""), getRequest(target("", "")),
       {0, std::nullopt}},
      {"NUL and high bytes", info(std::string("a\0b", 3), "\xc3\xa9-_.~"), http(200, ""),
       getRequest(target("a%00b", "%C3%A9%2D%5F%2E%7E")), {0, std::nullopt}},
      {"redirect", info("7", "7"), http(302, ""), getRequest(target("7", "7")),
       {ERROR_COMMUNICATION, std::nullopt}},
      {"server error", info("7", "7"), http(500, ""), getRequest(target("7", "7")),
       {ERROR_COMMUNICATION, std::nullopt}},
      {"cut-off answer is 100, not the reader's code", info("7", "7"), cutOff(),
       getRequest(target("7", "7")), {ERROR_COMMUNICATION, std::nullopt}},
      {"malformed answer is 100 too", info("7", "7"), raw("nonsense\r\n\r\n"),
       getRequest(target("7", "7")), {ERROR_COMMUNICATION, std::nullopt}},
  };
  // Every row expects no text. Any status other than 200, a cut-off answer or a malformed one
  // gives 100.
  for (const OperationCase& c : cases) runOperationCase(c);
}

// With no connection, the call gives 100.
TEST(ClientInfo, WithoutConnectionGives100) {
  Output output;
  EXPECT_EQ(callUnconnected(info("1", "2"), &output).code, ERROR_COMMUNICATION);
}

}  // namespace
}  // namespace tandrel::test
