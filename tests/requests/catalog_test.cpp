// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Catalogue requests: the four names, their exact requests, and the rule that
// every failure is 100 with no text.
#include "operation_table.h"

namespace tandrel::test {
namespace {

// Builds one call per catalogue name. The lambda keeps its own copy of the name, so the c_str() it
// passes stays valid whenever the table runs the call. The code starts at -1, so a call that never
// sets it shows up as -1 in the comparison.
std::function<CallResult(PrivateVexal&)> dictionary(std::string name) {
  return [name](PrivateVexal& s) {
    int code = -1;
    char* text = s.GetDictionary(name.c_str(), &code);
    return textCall(text, code);
  };
}

CallResult consumables(PrivateVexal& s) {
  int code = -1;
  char* text = s.GetDictionaryConsumables(&code);
  return textCall(text, code);
}

// The name is appended as given, e.g. "bio" gives
// "/plugins/index.php?act=get-catalog&catalog=bio".
const std::string kCatalog = "/plugins/index.php?act=get-catalog&catalog=";
const std::string kConsumables = "/plugins/index.php?act=get-consumable-dict";

TEST(Catalog, Requests) {
  std::vector<OperationCase> cases;
  // Each known name is answered with a body that echoes it; for "panels" the expected text is
  // "<panels/>".
  for (const char* name : {"bio", "tests", "containertypes", "panels"}) {
    cases.push_back({std::string("catalogue ") + name, dictionary(name),
                     http(200, std::string("<") + name + "/>"), getRequest(kCatalog + name),
                     {0, std::string("<") + name + "/>"}});
  }
  cases.push_back({"empty answer", dictionary("tests"), http(200, ""),
                   getRequest(kCatalog + "tests"), {0, ""}});
  cases.push_back({"consumables", consumables, http(200, "<consumables/>"),
                   getRequest(kConsumables), {0, "<consumables/>"}});
  // These names differ from known ones by letter case, a trailing blank, emptiness, a missing
  // letter or a newline. Each expects ERROR_UNKNOWN_CATALOG with no text, no scripted reply and an
  // empty target.
  for (const char* name : {"Tests", "tests ", "", "test", "bio\n"}) {
    cases.push_back({std::string("unknown name '") + name + "'", dictionary(name), std::nullopt,
                     "", {ERROR_UNKNOWN_CATALOG, std::nullopt}});
  }
  // Failures: a redirect, a 500 and an unreadable answer are all plain 100.
  cases.push_back({"redirect", dictionary("panels"), http(302, "<moved/>"),
                   getRequest(kCatalog + "panels"), {ERROR_COMMUNICATION, std::nullopt}});
  // A 500 gives plain 100 with no text, even though its body is not empty.
  cases.push_back({"server error", consumables, http(500, "oops"), getRequest(kConsumables),
                   {ERROR_COMMUNICATION, std::nullopt}});
  cases.push_back({"cut-off answer", dictionary("bio"), cutOff(), getRequest(kCatalog + "bio"),
                   {ERROR_COMMUNICATION, std::nullopt}});
  cases.push_back({"malformed answer", consumables, raw("HTTP/1.1 abc\r\n\r\n"),
                   getRequest(kConsumables), {ERROR_COMMUNICATION, std::nullopt}});
  for (const OperationCase& c : cases) runOperationCase(c);
}

// Even "nonsense" gives 100, not ERROR_UNKNOWN_CATALOG: with no connection, the connection failure
// is the code returned.
TEST(Catalog, WithoutConnectionEveryNameGives100) {
  for (const char* name : {"tests", "nonsense"}) {
    Output output;
    CallResult got = callUnconnected(dictionary(name), &output);
    EXPECT_EQ(got.code, ERROR_COMMUNICATION);
    EXPECT_EQ(got.text, std::nullopt);
  }
  Output output;
  EXPECT_EQ(callUnconnected(consumables, &output).code, ERROR_COMMUNICATION);
}

}  // namespace
}  // namespace tandrel::test
