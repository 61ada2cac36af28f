// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Creating, editing and deleting orders and uploading consumables.
#include "operation_table.h"

namespace tandrel::test {
namespace {

using Member = char* (PrivateVexal::*)(const char*, int*);

// All four order members share one signature, taking text and a code pointer and returning text,
// so one helper covers them through the member pointer.
std::function<CallResult(PrivateVexal&)> submit(Member member, std::string text) {
  return [member, text](PrivateVexal& s) {
    int code = -1;
    char* answer = (s.*member)(text.c_str(), &code);
    return textCall(answer, code);
  };
}

// Each operation posts to its own act value: add, upload, edit and delete.
const std::string kAdd = "/plugins/index.php?act=request-add";
const std::string kUpload = "/plugins/index.php?act=upload-consumable";
const std::string kEdit = "/plugins/index.php?act=request-edit";
const std::string kDelete = "/plugins/index.php?act=request-delete";

// The number becomes the orderno attribute value. The fixed text is 92 bytes, so a 10-digit number
// gives 102.
std::string deleteBody(const std::string& number) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><order orderno=\"" + number +
         "\" action=\"delete\"/></request>";
}

TEST(OrderSubmission, Requests) {
  // The UTF-8 bytes of the patient name are expected to be posted unchanged, as the same order
  // string.
  const std::string order = "<order><patient>M\xc3\xbcller</patient></order>";
  // Only the create rows give the two trailing fields, an empty string and kCreateOrderLine. The
  // edit row's header line has no colon, which gives ERROR_RESPONSE_PARSE with text "", unlike the
  // 500 and 404 rows that give no text.
  std::vector<OperationCase> cases = {
      {"create", submit(&PrivateVexal::CreateOrder, order), http(200, "<ok id=\"1\"/>"),
       postRequest(kAdd, order), {0, "<ok id=\"1\"/>"}, "", kCreateOrderLine},
      {"create, empty text", submit(&PrivateVexal::CreateOrder, ""), http(200, ""),
       postRequest(kAdd, ""), {0, ""}, "", kCreateOrderLine},
      {"create, server error", submit(&PrivateVexal::CreateOrder, order),
       http(500, "<error/>"), postRequest(kAdd, order), {ERROR_COMMUNICATION, std::nullopt}, "",
       kCreateOrderLine},
      {"create, cut-off answer", submit(&PrivateVexal::CreateOrder, order), cutOff(),
       postRequest(kAdd, order), {ERROR_COMMUNICATION, ""}, "", kCreateOrderLine},
      {"upload consumables", submit(&PrivateVexal::CreateOrderConsumables, "a=1&b=2"),
       http(200, "done"), postRequest(kUpload, "a=1&b=2"), {0, "done"}},
      {"upload, 404", submit(&PrivateVexal::CreateOrderConsumables, "x"), http(404, "nf"),
       postRequest(kUpload, "x"), {ERROR_COMMUNICATION, std::nullopt}},
      {"edit", submit(&PrivateVexal::EditOrder, order), http(200, "<edited/>"),
       postRequest(kEdit, order), {0, "<edited/>"}},
      {"edit, malformed answer", submit(&PrivateVexal::EditOrder, order),
       raw("HTTP/1.1 200 OK\r\nContent-Type text/xml\r\n\r\n"), postRequest(kEdit, order),
       {ERROR_RESPONSE_PARSE, ""}},
      {"delete", submit(&PrivateVexal::DeleteOrder, "2612160001"), http(200, "<deleted/>"),
       postRequest(kDelete, deleteBody("2612160001")), {0, "<deleted/>"}},
      {"delete, empty number", submit(&PrivateVexal::DeleteOrder, ""), http(200, ""),
       postRequest(kDelete, deleteBody("")), {0, ""}},
      {"delete, markup in the number is escaped",
       submit(&PrivateVexal::DeleteOrder, "1\" action=\"x'<&>"), http(200, ""),
       postRequest(kDelete, deleteBody("1&quot; action=&quot;x&apos;&lt;&amp;&gt;")), {0, ""}},
  };
  // Each row runs through the shared operation table.
  for (const OperationCase& c : cases) runOperationCase(c);
}

// 92 fixed bytes plus 10 digits gives 102.
TEST(OrderSubmission, DeleteBodyIs92BytesLongerThanTheNumber) {
  EXPECT_EQ(deleteBody("").size(), 92u);
  EXPECT_EQ(deleteBody("2612160001").size(), 102u);
}

// For each of the four members, an unconnected call expects 100, no text, nothing on standard
// output and exactly one connect-failure line on standard error.
TEST(OrderSubmission, WithoutConnectionNothingIsSentOrWritten) {
  for (Member member : {&PrivateVexal::CreateOrder, &PrivateVexal::CreateOrderConsumables,
                        &PrivateVexal::EditOrder, &PrivateVexal::DeleteOrder}) {
    Output output;
    CallResult got = callUnconnected(submit(member, "<order/>"), &output);
    EXPECT_EQ(got.code, ERROR_COMMUNICATION);
    EXPECT_EQ(got.text, std::nullopt);
    EXPECT_EQ(output.out, "");
    EXPECT_EQ(output.err, "Connect failed: 111 Connection refused.\n");
  }
}

}  // namespace
}  // namespace tandrel::test
