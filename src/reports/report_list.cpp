// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "reports/report_list.h"

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

namespace tandrel {
namespace {

// The member `name` of `value`, or null when `value` is no object or has no
// such member. The first of equal names counts.
const rapidjson::Value* member(const rapidjson::Value& value, const char* name) {
  if (!value.IsObject()) return nullptr;
  auto found = value.FindMember(name);
  return found == value.MemberEnd() ? nullptr : &found->value;
}

bool fail(const std::string& message, std::vector<std::string_view>* texts,
          std::string* error) {
  texts->clear();
  *error = message;
  return false;
}

}  // namespace

bool readReportTexts(char* json, std::vector<std::string_view>* texts, std::string* error) {
  texts->clear();
  rapidjson::Document document;
  // In-place reading needs a NUL-terminated, writable text, which a
  // response body always is. Iterative parsing keeps the stack flat however
  // deeply an answer nests.
  document.ParseInsitu<rapidjson::kParseIterativeFlag>(json);
  if (document.HasParseError()) {
    return fail(std::string(rapidjson::GetParseError_En(document.GetParseError())) +
                    " (at byte " + std::to_string(document.GetErrorOffset()) + ")",
                texts, error);
  }
  const rapidjson::Value* data = member(document, "data");
  if (data == nullptr) return fail("no member \"data\"", texts, error);
  if (!data->IsArray()) return fail("member \"data\" is not an array", texts, error);
  size_t number = 0;
  for (const rapidjson::Value& report : data->GetArray()) {
    ++number;
    const rapidjson::Value* pdf = member(report, "pdf");
    if (pdf == nullptr) {
      return fail("report " + std::to_string(number) + " has no member \"pdf\"", texts, error);
    }
    if (!pdf->IsString()) {
      return fail("member \"pdf\" of report " + std::to_string(number) + " is not a string",
                  texts, error);
    }
    texts->emplace_back(pdf->GetString(), pdf->GetStringLength());
  }
  return true;
}

}  // namespace tandrel
