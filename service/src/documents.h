// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Reading the XML texts that clients send: orders to add or edit, a delete,
// the results and date-range queries, and consumables uploads. Each reader
// checks the text against the catalogue and says in one sentence what is
// wrong, for the error answer. Results of a new order are derived here too.
// Pure functions, safe from any thread.
#ifndef TANDREL_SERVICE_DOCUMENTS_H_
#define TANDREL_SERVICE_DOCUMENTS_H_

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "store.h"

namespace labservice {

// `action` is "add" or "edit"; the order element must carry the same one.
// The order's results are filled in, one per requested test.
std::optional<Order> readOrder(const std::string& body, const std::string& action,
                               const Catalogue& catalogue, std::string* error);

// The order number of <request><order orderno=".." action="delete"/></request>.
std::optional<std::string> readDelete(const std::string& body, std::string* error);

// The order number of <request><orderno>..</orderno></request>.
std::optional<std::string> readResultsQuery(const std::string& body, std::string* error);

// The dates of <request><date_start>YYYY/MM/DD</date_start><date_end>..</date_end></request>,
// as "YYYY-MM-DD".
std::optional<std::pair<std::string, std::string>> readDateRange(const std::string& body,
                                                                 std::string* error);

struct ConsumablesUpload {
  std::string date;
  std::vector<std::pair<std::string, long>> items;
};
std::optional<ConsumablesUpload> readConsumables(const std::string& body,
                                                 const Catalogue& catalogue, std::string* error);

// The value a test of an order gets: fixed by the order number and the test
// code, mostly inside the reference range and sometimes a little outside,
// as real results are.
std::string resultValue(const std::string& orderno, const TestInfo& test);

}  // namespace labservice

#endif  // TANDREL_SERVICE_DOCUMENTS_H_
