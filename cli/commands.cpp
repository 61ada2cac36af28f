// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "commands.h"

namespace tandrel::cli {
namespace {

using K = ArgumentKind;

// Runs a text operation and takes over its text: the caller owns it and
// releases it with FreeString whatever the code says. The operation writes
// the code, so it must have run before the code is read.
template <typename Operation>
Outcome textOutcome(Operation operation) {
  // The code is read only after the operation has run, and output is kept only for code 0 with a
  // non-null text; any other text is released unread, leaving output empty.
  int code = -1;
  char* text = operation(&code);
  Outcome outcome{code, "", false};
  if (code == 0 && text != nullptr) outcome.output = text;
  FreeString(text);
  return outcome;
}

// No bounds check is made: the caller must have filled arguments with at least i+1 prepared
// entries, as many as the command's table row declares.
const char* arg(const Call& call, size_t i) { return call.arguments[i].text.c_str(); }

Outcome catalogue(const Call& c) {
  // The lambda captures by reference and runs inside textOutcome before it returns, so c stays
  // valid for the whole call.
  return textOutcome([&](int* code) { return GetDictionary(c.session, arg(c, 0), code); });
}

Outcome consumables(const Call& c) {
  return textOutcome([&](int* code) { return GetDictionaryConsumables(c.session, code); });
}

Outcome freeNumbers(const Call& c) {
  // The count was already checked as a decimal from 1 to 1000 when the kCount argument was
  // prepared, before the login.
  return textOutcome(
      [&](int* code) { return GetFreeOrders(c.session, c.arguments[0].count, code); });
}

Outcome nextNumber(const Call& c) {
  return textOutcome([&](int* code) { return GetNextOrder(c.session, code); });
}

Outcome createOrder(const Call& c) {
  // content holds the whole file, read while the argument was prepared; arguments[0].text would
  // only be the file name.
  return textOutcome(
      [&](int* code) { return CreateOrder(c.session, c.arguments[0].content.c_str(), code); });
}

Outcome editOrder(const Call& c) {
  return textOutcome(
      [&](int* code) { return EditOrder(c.session, c.arguments[0].content.c_str(), code); });
}

Outcome deleteOrder(const Call& c) {
  return textOutcome([&](int* code) { return DeleteOrder(c.session, arg(c, 0), code); });
}

Outcome uploadConsumables(const Call& c) {
  return textOutcome([&](int* code) {
    return CreateOrderConsumables(c.session, c.arguments[0].content.c_str(), code);
  });
}

Outcome results(const Call& c) {
  return textOutcome([&](int* code) { return GetResults(c.session, arg(c, 0), code); });
}

Outcome pending(const Call& c) {
  return textOutcome([&](int* code) { return GetPending(c.session, code); });
}

// The library exports no function for the orders of a date range; it is an
// operation of the session object only.
Outcome orders(const Call& c) {
  return textOutcome([&](int* code) {
    // The two instants come from the kDayStart and kDayEnd arguments, the first at 00:00:00 and
    // the second at 23:59:59 of their days, so both end days are included.
    return c.session->GetOrders(c.arguments[0].instant, c.arguments[1].instant, code);
  });
}

Outcome report(const Call& c) {
  // Unlike the text operations, this returns only a code; codeMayBeErrno is set because a failed
  // file write may show up as a system error number.
  int code = GetPrintResult(c.session, arg(c, 0), c.dir.c_str());
  Outcome outcome{code, "", true};
  // The library names the file: the directory text, "report#", the id, ".pdf".
  if (code == 0) outcome.output = c.dir + "report#" + c.arguments[0].text + ".pdf\n";
  return outcome;
}

Outcome allReports(const Call& c) {
  int code = -1;
  std::vector<std::string> names = GetPrintResultAll(c.session, arg(c, 0), c.dir.c_str(), &code);
  // A report file that could not be written gives the system's error number,
  // while the files written before and after it stay listed: print those too.
  Outcome outcome{code, "", true};
  // Names are listed whatever the code, so files saved before or after a failed one are still
  // reported.
  for (const std::string& name : names) outcome.output += c.dir + name + "\n";
  return outcome;
}

// The interface's two-value form: the exported SendClientInfo sends one text
// as both values.
Outcome clientInfo(const Call& c) {
  // The result code is passed straight through and output stays empty, so success prints nothing.
  return Outcome{c.session->SendClientInfo(c.arguments[0].text, c.arguments[1].text), "", false};
}

}  // namespace

// The table is built on the first call, as a function-local static, and lives until the program
// ends; its order is the order of the help listing and of findCommand's search.
const std::vector<Command>& commands() {
  static const std::vector<Command> table = {
      {"catalogue",
       {{"NAME", K::kCatalogue}},
       false,
       "print a reference catalogue: bio, tests, containertypes or panels",
       "tandrel --user lab01 catalogue tests",
       "Prints the catalogue NAME as the service sends it (XML). NAME is one of\n"
       "bio, tests, containertypes and panels, written exactly so; the test codes\n"
       "that orders use come from the tests catalogue.",
       catalogue},
      {"consumables",
       {},
       false,
       "print the catalogue of consumables",
       "tandrel --user lab01 consumables",
       "Prints the catalogue of consumables (tubes, containers and other supplies)\n"
       "as the service sends it.",
       consumables},
      {"free-numbers",
       {{"COUNT", K::kCount}},
       false,
       "reserve COUNT new order numbers (at most 1000) and print them",
       "tandrel --user lab01 free-numbers 5",
       "Asks the service for COUNT order numbers that no order carries yet and prints\n"
       "its answer, one <orderno> element per number. Each number is issued once.",
       freeNumbers},
      {"next-number",
       {},
       false,
       "print one new order number",
       "tandrel --user lab01 --pool next-number",
       "Prints one order number for a new order. With --pool it is taken from the\n"
       "local stock in orders.db of the working directory, which the library keeps\n"
       "filled in the background; without it the service is asked for one number.",
       nextNumber},
      {"create-order",
       {{"FILE", K::kFile}},
       false,
       "create the order described in FILE",
       "tandrel --user lab01 create-order order.xml",
       "Sends the order text in FILE (action=\"add\", an order number the service\n"
       "issued, the patient and the test codes) and prints the service's answer.",
       createOrder},
      {"edit-order",
       {{"FILE", K::kFile}},
       false,
       "replace an order with the one in FILE",
       "tandrel --user lab01 edit-order order.xml",
       "Sends the order text in FILE (action=\"edit\"): the order of that number gets\n"
       "the patient and tests of FILE. Prints the service's answer.",
       editOrder},
      {"delete-order",
       {{"NUMBER", K::kWord}},
       false,
       "delete the order NUMBER",
       "tandrel --user lab01 delete-order 2612160001",
       "Deletes the order with the order number NUMBER and prints the service's answer.",
       deleteOrder},
      {"upload-consumables",
       {{"FILE", K::kFile}},
       false,
       "report the consumables used, from FILE",
       "tandrel --user lab01 upload-consumables consumables.xml",
       "Sends the consumables text in FILE (<consumables> with one <item> per code\n"
       "and quantity) and prints the service's answer.",
       uploadConsumables},
      {"results",
       {{"NUMBER", K::kWord}},
       false,
       "print the results of the order NUMBER",
       "tandrel --user lab01 results 2612160001",
       "Prints the results of the order NUMBER: one <test> element per test, with its\n"
       "value, unit, reference range and status.",
       results},
      {"pending",
       {},
       false,
       "print the orders whose results have not been collected",
       "tandrel --user lab01 pending",
       "Prints the pending work: the orders whose results have not been collected yet.",
       pending},
      {"orders",
       {{"FROM", K::kDayStart}, {"TO", K::kDayEnd}},
       false,
       "print the orders created from day FROM to day TO",
       "tandrel --user lab01 orders 2026-12-01 2026-12-16",
       "Prints the orders created from the start of day FROM to the end of day TO,\n"
       "both written YYYY-MM-DD and taken in the local time zone.",
       orders},
      {"report",
       {{"ID", K::kReportId}},
       true,
       "save the result report ID as a PDF file",
       "tandrel --user lab01 report 2612160001 --dir reports",
       "Saves the result report of the order ID as the PDF file report#ID.pdf in the\n"
       "directory of --dir (default: the working directory) and prints its path.\n"
       "An existing file of that name is replaced.",
       report},
      {"all-reports",
       {{"ID", K::kReportId}},
       true,
       "save every report of ID as PDF files",
       "tandrel --user lab01 all-reports 2612160001 --dir reports",
       "Saves every report of the order ID as the PDF files ID1.pdf, ID2.pdf, ... in\n"
       "the directory of --dir (default: the working directory) and prints their\n"
       "paths, one a line. Existing files of those names are replaced.",
       allReports},
      {"client-info",
       {{"DB_VERSION", K::kWord}, {"UPDATE_TIME", K::kWord}},
       false,
       "tell the service this client's database version and update time",
       "tandrel --user lab01 client-info 2026.12 '2026-12-16 08:00'",
       "Reports the version of the client's database and the time of its last\n"
       "update to the service. The service's answer carries nothing to print, so\n"
       "the command prints nothing when it succeeds.",
       clientInfo},
  };
  return table;
}

// The match is exact and case-sensitive; the returned pointer points into the static table and
// stays valid for the rest of the program.
const Command* findCommand(const std::string& name) {
  for (const Command& command : commands()) {
    if (name == command.name) return &command;
  }
  return nullptr;
}

// "catalogue NAME" and "orders FROM TO" come from the placeholders; "report ID [--dir DIR]" shows
// the suffix that writesFiles adds.
std::string synopsis(const Command& command) {
  std::string text = command.name;
  for (const auto& argument : command.arguments) text += std::string(" ") + argument.first;
  if (command.writesFiles) text += " [--dir DIR]";
  return text;
}

}  // namespace tandrel::cli
