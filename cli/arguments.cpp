// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The checks every argument passes before the login: what the library or the
// service would refuse anyway, refused here with status 2 and nothing sent.
#include <algorithm>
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

// Whether `stem` (a name before its first dot) names a device on Windows,
// in any case and with blanks after it: CON, PRN, AUX, NUL, CONIN$, CONOUT$,
// COM0 to COM9 and LPT0 to LPT9, also with a superscript 1, 2 or 3.
bool isWindowsDevice(std::string stem) {
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  for (char& c : stem) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device) return true;
  }
  if (stem.compare(0, 3, "COM") != 0 && stem.compare(0, 3, "LPT") != 0) return false;
  const std::string digit = stem.substr(std::min<size_t>(3, stem.size()));
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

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
      // The library refuses, on every system, ids that Windows would not take
      // as a plain file name; refused here, before the login, all the same.
      for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
          return refused(placeholder + " must not contain a control character");
        }
      }
      if (text.find(':') != std::string::npos) {
        return refused(placeholder +
                       " must not contain : (a drive or data stream on Windows): " + text);
      }
      if (isWindowsDevice(text.substr(0, text.find('.')))) {
        return refused(placeholder + " is the name of a Windows device: " + text);
      }
      if (text.back() == '.' || text.back() == ' ') {
        return refused(placeholder + " must not end in a dot or a blank: " + text);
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
