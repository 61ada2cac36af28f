// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The act= actions of /plugins/index.php.
#include <map>

#include "documents.h"
#include "limits.h"
#include "replies.h"
#include "service.h"

namespace labservice {
namespace {

// Builds one <order/> per listing inside the root element, with tests only when `counts` is set.
// For example, listing("pending", one order "7" created "x" with 3 tests, true) gives
// <pending><order orderno="7" created="x" tests="3"/></pending>.
std::string listing(const char* root, const std::vector<OrderListing>& orders, bool counts) {
  std::string body = std::string("<") + root + ">";
  for (const OrderListing& o : orders) {
    body +=
        "<order orderno=\"" + xmlEscape(o.orderno) + "\" created=\"" + xmlEscape(o.created) + "\"";
    if (counts) body += " tests=\"" + std::to_string(o.tests) + "\"";
    body += "/>";
  }
  return body + "</" + root + ">";
}

// Maps a store refusal to a 400 that names the order number. Any other value is reported as a 500
// storage failure. Callers pass only refusals other than kNone.
Reply refusal(Refusal why, const std::string& orderno) {
  switch (why) {
    case Refusal::kNotIssued:
      return errorReply(400, "order number " + orderno + " was not issued to this account");
    case Refusal::kAlreadyUsed:
      return errorReply(400, "order number " + orderno + " is already used");
    case Refusal::kUnknownOrder:
      return errorReply(400, "there is no order " + orderno);
    default:
      return errorReply(500, "the order could not be stored");
  }
}

}  // namespace

// An act missing from the query and an unknown act are both 404. A known act with the wrong method
// is 405, and its handler never runs.
Reply Service::plugin(const Call& call, const std::string& login) {
  const std::string* act = findField(call.query, "act");
  if (!act) return errorReply(404, "no act given");
  // Each action with the one method clients use for it.
  using Action = Reply (Service::*)(const Call&, const std::string&);
  // Built once, on the first call. Each act maps to the HTTP method it takes and the member
  // function that answers it.
  static const std::map<std::string, std::pair<std::string, Action>> kActions = {
      {"get-catalog", {"GET", &Service::catalog}},
      {"get-consumable-dict", {"GET", &Service::consumablesDict}},
      {"free-orders", {"GET", &Service::freeOrders}},
      {"pending", {"GET", &Service::pending}},
      {"send-info", {"GET", &Service::clientInfo}},
      {"request-add", {"POST", &Service::add}},
      {"request-edit", {"POST", &Service::edit}},
      {"request-delete", {"POST", &Service::remove}},
      {"request-result", {"POST", &Service::results}},
      {"request-orders", {"POST", &Service::ordersOfDates}},
      {"upload-consumable", {"POST", &Service::consumables}},
  };
  auto found = kActions.find(*act);
  if (found == kActions.end()) return errorReply(404, "unknown act '" + shown(*act) + "'");
  if (call.method != found->second.first) {
    return errorReply(405, "act " + *act + " takes " + found->second.first);
  }
  // Calls the chosen member function on this Service with the same call and login.
  return (this->*found->second.second)(call, login);
}

// A missing catalog field and an unknown name both give 404. The name shown is empty when the
// field is missing.
Reply Service::catalog(const Call& call, const std::string&) {
  const std::string* name = findField(call.query, "catalog");
  const std::string* text = name ? catalogue_.named(*name) : nullptr;
  if (!text) return errorReply(404, "unknown catalogue '" + (name ? shown(*name) : "") + "'");
  return xmlReply(*text);
}

Reply Service::consumablesDict(const Call&, const std::string&) {
  return xmlReply(catalogue_.consumables());
}

Reply Service::add(const Call& call, const std::string& login) {
  return addOrEdit(call, login, true);
}

Reply Service::edit(const Call& call, const std::string& login) {
  return addOrEdit(call, login, false);
}

// At most four digits are checked before std::stoi, so it can neither throw nor overflow. "0" and
// "1001" fail the range check; "10000" fails the length check.
Reply Service::freeOrders(const Call& call, const std::string& login) {
  const std::string* n = findField(call.query, "n");
  bool number =
      n && !n->empty() && n->size() <= 4 && n->find_first_not_of("0123456789") == std::string::npos;
  int count = number ? std::stoi(*n) : 0;
  if (count < 1 || count > 1000) return errorReply(400, "n must be a number from 1 to 1000");
  std::vector<std::string> numbers = store_.issueNumbers(login, count, std::time(nullptr));
  // An empty result from issueNumbers is taken as the store's failure.
  if (numbers.empty()) return errorReply(500, "no order numbers could be issued");
  std::string body = "<orders>";
  for (const std::string& orderno : numbers) body += "<orderno>" + orderno + "</orderno>";
  return xmlReply(body + "</orders>");
}

// `add` selects both readOrder's mode ("add" or "edit") and the store call. A parse error is 400;
// a store refusal goes through refusal().
Reply Service::addOrEdit(const Call& call, const std::string& login, bool add) {
  std::string error;
  std::optional<Order> order = readOrder(call.body, add ? "add" : "edit", catalogue_, &error);
  if (!order) return errorReply(400, error);
  Refusal why = add ? store_.addOrder(login, *order, std::time(nullptr))
                    : store_.editOrder(login, *order, std::time(nullptr));
  if (why != Refusal::kNone) return refusal(why, order->orderno);
  return xmlReply("<response><order orderno=\"" + order->orderno +
                  "\" status=\"accepted\"/></response>");
}

Reply Service::remove(const Call& call, const std::string& login) {
  std::string error;
  std::optional<std::string> orderno = readDelete(call.body, &error);
  if (!orderno) return errorReply(400, error);
  Refusal why = store_.deleteOrder(login, *orderno, std::time(nullptr));
  // Unlike refusal()'s 400, deleting an unknown order is 404, so this check has to come before
  // refusal() is called.
  if (why == Refusal::kUnknownOrder) return errorReply(404, "there is no order " + *orderno);
  if (why != Refusal::kNone) return refusal(why, *orderno);
  return xmlReply("<response><order orderno=\"" + *orderno + "\" status=\"deleted\"/></response>");
}

Reply Service::results(const Call& call, const std::string& login) {
  std::string error;
  std::optional<std::string> orderno = readResultsQuery(call.body, &error);
  if (!orderno) return errorReply(400, error);
  // Passes true where print.php passes false; the comment there ties false to not collecting
  // results.
  std::optional<Order> order = store_.order(login, *orderno, true);
  if (!order) return errorReply(404, "there is no order " + *orderno);
  std::string body = "<results orderno=\"" + order->orderno + "\">";
  for (const Result& r : order->results) {
    body += "<test code=\"" + xmlEscape(r.code) + "\" name=\"" + xmlEscape(r.name) + "\" value=\"" +
            xmlEscape(r.value) + "\" unit=\"" + xmlEscape(r.unit) + "\" range=\"" +
            xmlEscape(r.range) + "\" status=\"" + xmlEscape(r.status) + "\"/>";
  }
  return xmlReply(body + "</results>");
}

// Pending listings carry the tests count; ordersOfDates passes false and leaves it out.
Reply Service::pending(const Call&, const std::string& login) {
  return xmlReply(listing("pending", store_.pending(login), true));
}

Reply Service::ordersOfDates(const Call& call, const std::string& login) {
  std::string error;
  auto range = readDateRange(call.body, &error);
  if (!range) return errorReply(400, error);
  // The two bounds from readDateRange are passed to the store in the order they were read.
  return xmlReply(
      listing("orders", store_.ordersBetween(login, range->first, range->second), false));
}

Reply Service::consumables(const Call& call, const std::string& login) {
  std::string error;
  std::optional<ConsumablesUpload> upload = readConsumables(call.body, catalogue_, &error);
  if (!upload) return errorReply(400, error);
  if (!store_.storeConsumables(login, upload->date, upload->items, std::time(nullptr))) {
    return errorReply(500, "the consumables could not be stored");
  }
  // Echoes how many consumable items were stored.
  return xmlReply("<response><consumables items=\"" + std::to_string(upload->items.size()) +
                  "\" status=\"accepted\"/></response>");
}

Reply Service::clientInfo(const Call& call, const std::string& login) {
  const std::string* version = findField(call.query, "db-version");
  const std::string* updated = findField(call.query, "update-time");
  if (!version || !updated) return errorReply(400, "db-version and update-time are both needed");
  // db-version is checked first, so when both values are too long only db-version is named.
  const char* tooLong = characterCount(*version) > kMaxClientInfoCharacters   ? "db-version"
                        : characterCount(*updated) > kMaxClientInfoCharacters ? "update-time"
                                                                              : nullptr;
  if (tooLong) {
    return errorReply(400, std::string(tooLong) + " is longer than " +
                               std::to_string(kMaxClientInfoCharacters) + " characters");
  }
  if (!store_.storeClientInfo(login, *version, *updated, std::time(nullptr))) {
    return errorReply(500, "the client information could not be stored");
  }
  return xmlReply("<response><clientinfo status=\"accepted\"/></response>");
}

}  // namespace labservice
