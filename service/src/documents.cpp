// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "documents.h"

#include <cstdint>
#include <cstdio>
#include <pugixml.hpp>
#include <set>

#include "limits.h"
#include "text.h"

namespace labservice {
namespace {

// Loads `body` and checks that its document element has exactly the name `root`. A body that
// pugixml cannot parse fails with pugixml's own description after "malformed XML: ". A well-formed
// body under another element also fails: "<order/>" read with root "request" names the element it
// needed.
bool parse(pugi::xml_document* doc, const std::string& body, const char* root, std::string* error) {
  pugi::xml_parse_result parsed = doc->load_buffer(body.data(), body.size());
  if (!parsed) {
    *error = std::string("malformed XML: ") + parsed.description();
    return false;
  }
  if (std::string(doc->document_element().name()) != root) {
    *error = std::string("the document element must be <") + root + ">";
    return false;
  }
  return true;
}

// Exactly ten bytes, each an ASCII digit, and leading zeros count. "0000000001" passes, while the
// nine-digit "123456789" and the eleven-digit "12345678901" fail. A multibyte character fails as
// well, since its bytes are tested one at a time.
bool isOrderNumber(const std::string& text) {
  if (text.size() != 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// A missing orderno attribute reads as an empty string. It therefore fails the ten-digit test with
// the same message as a wrong value.
std::optional<std::string> orderNumberOf(pugi::xml_node order, std::string* error) {
  std::string orderno = order.attribute("orderno").value();
  if (!isOrderNumber(orderno)) {
    *error = "order number '" + shown(orderno) + "' is not ten digits";
    return std::nullopt;
  }
  return orderno;
}

// A patient's id or name: present, not over `maximum` characters, and free of
// control characters, which a report could not print.
bool checkPatientText(const std::string& value, const char* what, size_t maximum,
                      std::string* error) {
  // Emptiness is not checked here, because readPatient refuses an empty id or name before calling
  // this. The maximum is compared with characterCount, so the limits of limits.h count characters,
  // not bytes.
  std::string field = std::string("the patient's ") + what;
  if (characterCount(value) > maximum) {
    *error = field + " is longer than " + std::to_string(maximum) + " characters";
    return false;
  }
  if (hasControlCharacter(value)) {
    *error = field + " holds a control character";
    return false;
  }
  return true;
}

// Missing attributes come through as empty strings. The id and name are required; the birthdate
// and sex are optional but checked when present. The first failing check fills `error`, and every
// later check is skipped.
bool readPatient(pugi::xml_node node, Patient* patient, std::string* error) {
  if (!node) {
    *error = "the order has no <patient>";
    return false;
  }
  *patient = {node.attribute("id").value(), node.attribute("name").value(),
              node.attribute("birthdate").value(), node.attribute("sex").value()};
  if (patient->id.empty() || patient->name.empty()) {
    *error = "the patient needs an id and a name";
    return false;
  }
  // The id is checked first, so a patient whose id and name are both too long gets the error about
  // the id.
  if (!checkPatientText(patient->id, "id", kMaxPatientIdCharacters, error) ||
      !checkPatientText(patient->name, "name", kMaxPatientNameCharacters, error)) {
    return false;
  }
  if (!patient->birthdate.empty() && !isIsoDate(patient->birthdate)) {
    *error = "birthdate '" + shown(patient->birthdate) + "' is not a date YYYY-MM-DD";
    return false;
  }
  // The comparison is case-sensitive, so "f" or "female" is refused.
  if (!patient->sex.empty() && patient->sex != "F" && patient->sex != "M" && patient->sex != "U") {
    *error = "sex '" + shown(patient->sex) + "' is not F, M or U";
    return false;
  }
  return true;
}

}  // namespace

// Runs its checks in a fixed order: the root <request>, its first <order>, the action, the order
// number, the patient, then every <test> child. The first failure ends the read, and only <test>
// children are looked at. Each test gets its result from resultValue.
std::optional<Order> readOrder(const std::string& body, const std::string& action,
                               const Catalogue& catalogue, std::string* error) {
  pugi::xml_document doc;
  if (!parse(&doc, body, "request", error)) return std::nullopt;
  pugi::xml_node node = doc.document_element().child("order");
  if (!node) {
    *error = "the request has no <order>";
    return std::nullopt;
  }
  // A missing action attribute reads as empty, so it never matches "add" or "edit".
  if (action != node.attribute("action").value()) {
    *error = "this request takes an order with action=\"" + action + "\"";
    return std::nullopt;
  }
  Order order;
  std::optional<std::string> orderno = orderNumberOf(node, error);
  if (!orderno || !readPatient(node.child("patient"), &order.patient, error)) return std::nullopt;
  // This must be set before the loop, because resultValue hashes order.orderno.
  order.orderno = *orderno;
  std::set<std::string> seen;
  for (pugi::xml_node test : node.children("test")) {
    std::string code = test.attribute("code").value();
    const TestInfo* info = catalogue.test(code);
    // An unknown code is refused before the duplicate check. An unknown code that is given twice
    // is therefore reported as unknown.
    if (!info) {
      *error = "unknown test code '" + shown(code) + "'";
      return std::nullopt;
    }
    if (!seen.insert(code).second) {
      *error = "test " + code + " is requested twice";
      return std::nullopt;
    }
    order.results.push_back(
        {code, info->name, resultValue(order.orderno, *info), info->unit, info->range, "final"});
  }
  // An order whose <order> has no <test> child is refused, even when its patient and number are
  // valid.
  if (order.results.empty()) {
    *error = "the order requests no test";
    return std::nullopt;
  }
  return order;
}

// A missing <order> and a wrong or missing action give the same message. The order number is then
// checked by the same ten-digit test as readOrder uses.
std::optional<std::string> readDelete(const std::string& body, std::string* error) {
  pugi::xml_document doc;
  if (!parse(&doc, body, "request", error)) return std::nullopt;
  pugi::xml_node node = doc.document_element().child("order");
  if (!node || std::string(node.attribute("action").value()) != "delete") {
    *error = "the request needs <order orderno=\"...\" action=\"delete\"/>";
    return std::nullopt;
  }
  return orderNumberOf(node, error);
}

std::optional<std::string> readResultsQuery(const std::string& body, std::string* error) {
  pugi::xml_document doc;
  if (!parse(&doc, body, "request", error)) return std::nullopt;
  pugi::xml_node node = doc.document_element().child("orderno");
  if (!node) {
    *error = "the request has no <orderno>";
    return std::nullopt;
  }
  // The element's text is taken as it stands. "<orderno> 0123456789 </orderno>" is twelve
  // characters long and fails the ten-digit test.
  std::string orderno = node.text().get();
  if (!isOrderNumber(orderno)) {
    *error = "order number '" + shown(orderno) + "' is not ten digits";
    return std::nullopt;
  }
  return orderno;
}

std::optional<std::pair<std::string, std::string>> readDateRange(const std::string& body,
                                                                 std::string* error) {
  pugi::xml_document doc;
  if (!parse(&doc, body, "request", error)) return std::nullopt;
  std::string start = doc.document_element().child("date_start").text().get();
  std::string end = doc.document_element().child("date_end").text().get();
  // An empty result from slashDateToIso marks a date it could not read. A missing element gives
  // empty text and is refused the same way.
  std::string first = slashDateToIso(start), last = slashDateToIso(end);
  if (first.empty() || last.empty()) {
    *error = "date_start and date_end must be dates YYYY/MM/DD";
    return std::nullopt;
  }
  return std::make_pair(first, last);
}

std::optional<ConsumablesUpload> readConsumables(const std::string& body,
                                                 const Catalogue& catalogue, std::string* error) {
  pugi::xml_document doc;
  if (!parse(&doc, body, "consumables", error)) return std::nullopt;
  ConsumablesUpload upload;
  upload.date = doc.document_element().attribute("date").value();
  if (!isIsoDate(upload.date)) {
    *error = "consumables date '" + shown(upload.date) + "' is not a date YYYY-MM-DD";
    return std::nullopt;
  }
  // Items are kept in document order. A code that is listed twice stays as two separate items.
  for (pugi::xml_node item : doc.document_element().children("item")) {
    // The check runs before an item is added: 1000 items pass, and the 1001st is refused.
    if (upload.items.size() == kMaxConsumableItems) {
      *error = "the upload lists more than " + std::to_string(kMaxConsumableItems) + " items";
      return std::nullopt;
    }
    std::string code = item.attribute("code").value();
    std::string quantity = item.attribute("quantity").value();
    if (!catalogue.isConsumable(code)) {
      *error = "unknown consumable '" + shown(code) + "'";
      return std::nullopt;
    }
    // At most nine digits, so the value is at most 999999999. That fits even a 32-bit long, so
    // std::stol below cannot throw. Leading zeros are allowed: "007" reads as 7, while "0" and
    // "000" are refused as zero.
    bool digits = !quantity.empty() && quantity.size() <= 9 &&
                  quantity.find_first_not_of("0123456789") == std::string::npos;
    if (!digits || std::stol(quantity) == 0) {
      *error = "quantity of " + code + " must be a whole number above 0";
      return std::nullopt;
    }
    upload.items.emplace_back(code, std::stol(quantity));
  }
  if (upload.items.empty()) {
    *error = "the upload lists no item";
    return std::nullopt;
  }
  return upload;
}

// Hashes "orderno/code" with 64-bit FNV-1a. The remainder modulo 10001 gives a fraction from 0 to
// 1 in steps of 0.0001. With low 3.5 and high 5.5, a fraction of 0 gives 3.3 and a fraction of 1
// gives 5.7. Fractions between 1/12 and 11/12 fall inside the range, about five values in six.
std::string resultValue(const std::string& orderno, const TestInfo& test) {
  // FNV-1a: the same order and test always give the same value.
  std::uint64_t hash = 14695981039346656037ULL;
  for (char c : orderno + "/" + test.code) {
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  }
  double fraction = static_cast<double>(hash % 10001) / 10000.0;
  // Spread over the range widened by a tenth on each side.
  double value = test.low + (test.high - test.low) * (-0.1 + 1.2 * fraction);
  // A range starting at 0 would otherwise give negative results. With low 0 and high 10, a
  // fraction of 0 gives -1, which becomes 0.
  if (value < 0) value = 0;
  char text[32];
  // The precision comes from the test's decimals. With decimals 1, a value of 4.26 prints as
  // "4.3".
  std::snprintf(text, sizeof text, "%.*f", test.decimals, value);
  return text;
}

}  // namespace labservice
