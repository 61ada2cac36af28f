// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Results, pending work, orders of a date range and the placeholder query.
#include <cstdlib>
#include <ctime>

#include "operation_table.h"

namespace tandrel::test {
namespace {

// The order number is copied into the lambda so its c_str() outlives the caller's string.
std::function<CallResult(PrivateVexal&)> results(std::string number) {
  return [number](PrivateVexal& s) {
    int code = -1;
    char* text = s.GetResults(number.c_str(), &code);
    return textCall(text, code);
  };
}

CallResult pending(PrivateVexal& s) {
  int code = -1;
  char* text = s.GetPending(&code);
  return textCall(text, code);
}

// The two time32 values become calendar dates in the local zone, as the cases below trace.
std::function<CallResult(PrivateVexal&)> orders(time32 start, time32 end) {
  return [start, end](PrivateVexal& s) {
    int code = -1;
    char* text = s.GetOrders(start, end, &code);
    return textCall(text, code);
  };
}

std::function<CallResult(PrivateVexal&)> placeholder(int number) {
  return [number](PrivateVexal& s) {
    int code = -1;
    char* text = s.GetPlaceholder(number, &code);
    return textCall(text, code);
  };
}

// The number goes between the orderno tags. The fixed text is 76 bytes, so "12345" makes 81, as
// checked after the cases.
std::string resultsBody(const std::string& number) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><orderno>" + number +
         "</orderno></request>";
}

// The two dates go in as formatted text. Two 10-character dates give 123 bytes, so the fixed text
// is 103 bytes.
std::string ordersBody(const std::string& start, const std::string& end) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><date_start>" + start +
         "</date_start><date_end>" + end + "</date_end></request>";
}

const std::string kResults = "/plugins/index.php?act=request-result";
const std::string kOrders = "/plugins/index.php?act=request-orders";

// Dates follow the process's time zone; pin one with a day boundary that
// differs from UTC.
class OrderQueries : public ::testing::Test {
 protected:
  // TZ must be set before tzset() so that local-time conversion in the calls sees Berlin.
  void SetUp() override {
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
  }
  // Unsetting TZ and calling tzset() again keeps the Berlin zone from reaching later tests.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }
};

TEST_F(OrderQueries, Requests) {
  // 2026-12-15 22:59:59 UTC is 23:59:59 in Berlin; a second later it is the 16th.
  const time32 beforeMidnight = 1797375599;
  // 86400*3 is 1970-01-04 00:00 UTC, which is 01:00 in Berlin, so both ends give 1970/01/04.
  // 2147483647 is 03:14:07 UTC on 2038-01-19, still the 19th in Berlin. A cut-off pending answer
  // expects text "" with 100, whereas the 404 row expects no text.
  std::vector<OperationCase> cases = {
      {"results", results("2612160001"), http(200, "<results/>"),
       postRequest(kResults, resultsBody("2612160001")), {0, "<results/>"}},
      {"results, empty number: 76 bytes", results(""), http(200, ""),
       postRequest(kResults, resultsBody("")), {0, ""}},
      {"results, markup is escaped", results("<a&b>"), http(200, "r"),
       postRequest(kResults, resultsBody("&lt;a&amp;b&gt;")), {0, "r"}},
      {"results, 404", results("1"), http(404, "nf"), postRequest(kResults, resultsBody("1")),
       {ERROR_COMMUNICATION, std::nullopt}},
      {"pending", pending, http(200, "<pending/>"),
       getRequest("/plugins/index.php?act=pending"), {0, "<pending/>"}},
      {"pending, cut off", pending, cutOff(), getRequest("/plugins/index.php?act=pending"),
       {ERROR_COMMUNICATION, ""}},
      {"orders around local midnight", orders(beforeMidnight, beforeMidnight + 1),
       http(200, "<orders/>"), postRequest(kOrders, ordersBody("2026/12/15", "2026/12/16")),
       {0, "<orders/>"}},
      {"orders, start after end, same day twice", orders(86400 * 3, 86400 * 3 + 60),
       http(200, ""), postRequest(kOrders, ordersBody("1970/01/04", "1970/01/04")), {0, ""}},
      {"orders, end of 32-bit time", orders(0, 2147483647), http(200, ""),
       postRequest(kOrders, ordersBody("1970/01/01", "2038/01/19")), {0, ""}},
      {"placeholder 0", placeholder(0), http(200, "x"),
       getRequest("/plugins/index.php?act=XXX & XXX=0 1"), {0, "x"}},
      {"placeholder -5", placeholder(-5), http(200, "x"),
       getRequest("/plugins/index.php?act=XXX & XXX=-5 1"), {0, "x"}},
  };
  // Every row runs through the shared operation table, one case after another.
  for (const OperationCase& c : cases) runOperationCase(c);
  // Empty number: 76 bytes of fixed text, the same figure the case name gives.
  EXPECT_EQ(resultsBody("").size(), 76u);
  EXPECT_EQ(resultsBody("12345").size(), 81u);
  EXPECT_EQ(ordersBody("2026/12/15", "2026/12/16").size(), 123u);
}

// pending is wrapped in std::function explicitly because a braced list needs one element type for
// all four entries.
TEST_F(OrderQueries, WithoutConnectionNothingIsSent) {
  for (auto call : {results("1"), std::function<CallResult(PrivateVexal&)>(pending),
                    orders(0, 0), placeholder(1)}) {
    Output output;
    CallResult got = callUnconnected(call, &output);
    EXPECT_EQ(got.code, ERROR_COMMUNICATION);
    EXPECT_EQ(got.text, std::nullopt);
  }
}

}  // namespace
}  // namespace tandrel::test
