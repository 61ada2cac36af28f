// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Free order numbers, and the next number taken from the service.
#include "operation_table.h"

namespace tandrel::test {
namespace {

// Wraps GetFreeOrders(count) as a table call; the code starts at -1 so a call that never sets it
// cannot pass as success, and textCall copies the text and releases it.
std::function<CallResult(PrivateVexal&)> freeOrders(int count) {
  return [count](PrivateVexal& s) {
    int code = -1;
    char* text = s.GetFreeOrders(count, &code);
    return textCall(text, code);
  };
}

CallResult nextOrder(PrivateVexal& s) {
  int code = -1;
  char* text = s.GetNextOrder(&code);
  return textCall(text, code);
}

// The count goes into the target exactly as passed, so the 0 and -5 cases expect "n=0" and "n=-5".
std::string freeTarget(int n) { return "/plugins/index.php?act=free-orders&n=" + std::to_string(n); }
// Written to standard output by every call, even when the count is refused or nothing is sent.
std::string line(int n) { return "Try to get " + std::to_string(n) + " foldernos\n"; }

TEST(FreeOrders, Requests) {
  const std::string list = "<orders><orderno>2612160001</orderno><orderno>2612160002</orderno></orders>";
  // The limit is 1000: 1001 sends nothing and gives ERROR_TOO_MANY_ORDERS. A 302 answer gives a
  // null text, while a cut-off reply gives an empty one, both with ERROR_COMMUNICATION.
  std::vector<OperationCase> cases = {
      {"500", freeOrders(500), http(200, list), getRequest(freeTarget(500)), {0, list}, line(500)},
      {"1000 is allowed", freeOrders(1000), http(200, ""), getRequest(freeTarget(1000)), {0, ""},
       line(1000)},
      {"1001 is refused, the line is still written", freeOrders(1001), std::nullopt, "",
       {ERROR_TOO_MANY_ORDERS, std::nullopt}, line(1001)},
      {"0", freeOrders(0), http(200, "<none/>"), getRequest(freeTarget(0)), {0, "<none/>"},
       line(0)},
      {"-5", freeOrders(-5), http(200, ""), getRequest(freeTarget(-5)), {0, ""}, line(-5)},
      {"302", freeOrders(5), http(302, ""), getRequest(freeTarget(5)),
       {ERROR_COMMUNICATION, std::nullopt}, line(5)},
      {"cut off", freeOrders(5), cutOff(), getRequest(freeTarget(5)), {ERROR_COMMUNICATION, ""},
       line(5)},
  };
  for (const OperationCase& c : cases) runOperationCase(c);
}

// GetNextOrder asks the service for one number (n=1) and takes the ten characters after the first
// <orderno> tag. Nine characters, no tag or a non-200 status fail with ERROR_COMMUNICATION, while
// an unparsable reply keeps ERROR_RESPONSE_PARSE.
TEST(NextOrder, FromTheService) {
  std::vector<OperationCase> cases = {
      {"first number of the answer", nextOrder,
       http(200, "<r><orderno>2612160007</orderno><orderno>2612160008</orderno></r>"),
       getRequest(freeTarget(1)), {0, "2612160007"}, line(1)},
      {"exactly ten characters after the tag", nextOrder, http(200, "<orderno>ABCDEFGHIJ"),
       getRequest(freeTarget(1)), {0, "ABCDEFGHIJ"}, line(1)},
      {"nine characters after the tag", nextOrder, http(200, "<orderno>ABCDEFGHI"),
       getRequest(freeTarget(1)), {ERROR_COMMUNICATION, std::nullopt}, line(1)},
      {"no tag", nextOrder, http(200, "<empty/>"), getRequest(freeTarget(1)),
       {ERROR_COMMUNICATION, std::nullopt}, line(1)},
      {"malformed answer keeps the reader's code", nextOrder, raw("HTTP/9 x\r\n\r\n"),
       getRequest(freeTarget(1)), {ERROR_RESPONSE_PARSE, std::nullopt}, line(1)},
      {"service error", nextOrder, http(500, "<orderno>2612160007"), getRequest(freeTarget(1)),
       {ERROR_COMMUNICATION, std::nullopt}, line(1)},
  };
  for (const OperationCase& c : cases) runOperationCase(c);
}

// With no connection, even a count of 2000, past the limit, gives ERROR_COMMUNICATION, and the
// line is still written.
TEST(FreeOrders, WithoutConnectionOnlyTheLine) {
  Output output;
  CallResult got = callUnconnected(freeOrders(2000), &output);
  EXPECT_EQ(got.code, ERROR_COMMUNICATION);
  EXPECT_EQ(output.out, line(2000));
}

}  // namespace
}  // namespace tandrel::test
