// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// /print.php: an order's report as one PDF (savereport), or one PDF per test
// inside JSON (saveallreports).
#include "replies.h"
#include "report_pdf.h"
#include "service.h"

namespace labservice {

Reply Service::print(const Call& call, const std::string& login) {
  if (call.method != "GET") return errorReply(405, "print.php takes GET");
  const std::string* action = findField(call.query, "action");
  bool single = action && *action == "savereport";
  bool all = action && *action == "saveallreports";
  if (!single && !all) return errorReply(404, "unknown action");
  const std::string* id = findField(call.query, "id");
  if (!id || id->empty()) return errorReply(400, "id names the order to print");
  // A report does not collect results: pending work stays pending until the
  // client asks for the results themselves.
  std::optional<Order> order = store_.order(login, *id, false);
  if (!order) return errorReply(404, "there is no order " + shown(*id));

  ReportOptions options;
  options.logo = findField(call.query, "logo") != nullptr;
  options.seal = findField(call.query, "seal") != nullptr;
  std::time_t now = std::time(nullptr);

  Reply reply;
  if (single) {
    std::optional<std::string> pdf = renderReport(*order, order->results, options, now);
    if (!pdf) return errorReply(500, "the report could not be drawn");
    reply.contentType = "application/pdf";
    reply.body = std::move(*pdf);
    return reply;
  }
  std::string json = "{\"data\":[";
  for (size_t i = 0; i < order->results.size(); ++i) {
    const Result& result = order->results[i];
    std::optional<std::string> pdf = renderReport(*order, {result}, options, now);
    if (!pdf) return errorReply(500, "the report could not be drawn");
    if (i > 0) json += ",";
    json += "{\"name\":\"" + jsonEscape(order->orderno + "-" + result.code + ".pdf") +
            "\",\"test\":\"" + jsonEscape(result.code) + "\",\"pdf\":\"" + base64Encode(*pdf) +
            "\"}";
  }
  reply.contentType = "application/json";
  reply.body = json + "]}";
  return reply;
}

}  // namespace labservice
