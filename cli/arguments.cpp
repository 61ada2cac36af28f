// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The checks every argument passes before the login: what the library or the
// service would refuse anyway, refused here with status 2 and nothing sent.
#include <vector>

#include "commands.h"
#include "suggest.h"

namespace tandrel::cli {
namespace {

// The catalogues GetDictionary knows; it refuses any other name before
// sending anything.
const std::vector<std::string> kCatalogues = {"bio", "tests", "containertypes", "panels"};

// GetFreeOrders hands out at most this many numbers at a time.
constexpr int kMaxCount = 1000;

Read<Argument> refused(std::string message) {
  return {std::nullopt, std::move(message), kExitUsage};
}

Read<Argument> accepted(Argument argument) { return {std::move(argument), "", kExitSuccess}; }

}  // namespace

Read<Argument> prepareArgument(ArgumentKind kind, const std::string& placeholder,
                               const std::string& text) {
  Argument argument{text, "", 0, 0};
  switch (kind) {
    case ArgumentKind::kWord:
      return accepted(argument);
    case ArgumentKind::kCatalogue: {
      for (const std::string& name : kCatalogues) {
        if (text == name) return accepted(argument);
      }
      std::string suggestion = didYouMean(text, kCatalogues);
      return refused(
          "unknown catalogue " + text +
          (suggestion.empty() ? ": use bio, tests, containertypes or panels" : suggestion));
    }
    case ArgumentKind::kReportId:
      // The id becomes part of the report's file name, which must stay in
      // the folder of --dir.
      if (text.empty()) return refused(placeholder + " is empty");
      if (text.find_first_of("/\\") != std::string::npos) {
        return refused(placeholder + " must not contain / or \\: " + text);
      }
      return accepted(argument);
    case ArgumentKind::kFile: {
      Read<std::string> file = textFile(text, placeholder);
      if (!file.value) return {std::nullopt, file.error, file.status};
      argument.content = std::move(*file.value);
      return accepted(argument);
    }
    case ArgumentKind::kCount: {
      bool digits = !text.empty() && text.size() <= 4 &&
                    text.find_first_not_of("0123456789") == std::string::npos;
      int count = digits ? std::stoi(text) : 0;
      if (count < 1 || count > kMaxCount) {
        return refused(placeholder + " must be a whole number from 1 to " +
                       std::to_string(kMaxCount) + ": " + text);
      }
      argument.count = count;
      return accepted(argument);
    }
    case ArgumentKind::kDayStart:
    case ArgumentKind::kDayEnd: {
      Read<int32_t> day = localDay(text, kind == ArgumentKind::kDayEnd);
      if (!day.value) return {std::nullopt, day.error, day.status};
      argument.instant = *day.value;
      return accepted(argument);
    }
  }
  return refused("unknown kind of argument");
}

}  // namespace tandrel::cli
