// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Results of an order, pending work, orders of a date range and the
// placeholder query. They only read, so each may go out once more on a new
// connection when the service closes the old one as the request goes out.
#include <ctime>

#include "platform/platform.h"
#include "requests/percent_encode.h"
#include "session/private_vexal.h"

namespace tandrel {
namespace {

// The local calendar date of `instant` as "YYYY/MM/DD", or false when the
// platform cannot convert it.
bool localDate(time32 instant, std::string* date) {
  time_t seconds = instant;
  tm local{};
  if (!localCalendarTime(seconds, &local)) return false;
  char buffer[20];
  size_t length = strftime(buffer, sizeof buffer, "%Y/%m/%d", &local);
  if (length == 0) return false;
  date->assign(buffer, length);
  return true;
}

}  // namespace

char* PrivateVexal::GetResults(const char* orderNumber, int* resultCode) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><orderno>" +
                     xmlEscape(orderNumber) + "</orderno></request>";
  return textResult(
      send({"POST", "/plugins/index.php?act=request-result", std::move(body), Effect::kReadsOnly}),
      resultCode);
}

char* PrivateVexal::GetPending(int* resultCode) {
  return textResult(
      send({"GET", "/plugins/index.php?act=pending", std::nullopt, Effect::kReadsOnly}),
      resultCode);
}

char* PrivateVexal::GetOrders(time32 startTime, time32 endTime, int* resultCode) {
  if (!connected()) {
    *resultCode = notConnected();
    return nullptr;
  }
  std::string start, end;
  if (!localDate(startTime, &start) || !localDate(endTime, &end)) {
    noteFailure("a time of the range has no local calendar date");
    *resultCode = ERROR_INVALID_ARGUMENT;
    return nullptr;
  }
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><date_start>" + start +
                     "</date_start><date_end>" + end + "</date_end></request>";
  return textResult(
      send({"POST", "/plugins/index.php?act=request-orders", std::move(body), Effect::kReadsOnly}),
      resultCode);
}

char* PrivateVexal::GetPlaceholder(int number, int* resultCode) {
  std::string target = "/plugins/index.php?act=XXX & XXX=" + std::to_string(number) + " 1";
  return textResult(send({"GET", target, std::nullopt, Effect::kReadsOnly}), resultCode);
}

}  // namespace tandrel
