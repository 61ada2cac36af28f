// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Creating, editing and deleting orders and uploading consumables: one POST
// each, the caller's text (or a delete document) as the body. Each changes
// what the service holds, so none is ever sent twice (Effect::kChanges).
#include "log/console.h"
#include "requests/percent_encode.h"
#include "session/private_vexal.h"

namespace tandrel {

char* PrivateVexal::CreateOrder(const char* text, int* resultCode) {
  Request request{"POST", "/plugins/index.php?act=request-add", std::string(text)};
  if (connected()) errText(requestHead(request, endpoint.address.authority()) + "\n");
  return textResult(send(request), resultCode);
}

char* PrivateVexal::CreateOrderConsumables(const char* text, int* resultCode) {
  return textResult(send({"POST", "/plugins/index.php?act=upload-consumable", std::string(text)}),
                    resultCode);
}

char* PrivateVexal::EditOrder(const char* text, int* resultCode) {
  return textResult(send({"POST", "/plugins/index.php?act=request-edit", std::string(text)}),
                    resultCode);
}

char* PrivateVexal::DeleteOrder(const char* orderNumber, int* resultCode) {
  std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><request><order orderno=\"" +
                     xmlEscape(orderNumber) + "\" action=\"delete\"/></request>";
  return textResult(send({"POST", "/plugins/index.php?act=request-delete", std::move(body)}),
                    resultCode);
}

}  // namespace tandrel
