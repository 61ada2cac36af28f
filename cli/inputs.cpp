// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "inputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>
#include <system_error>

#include "platform.h"

namespace tandrel::cli {
namespace {

// Drops the line end of a line read with std::getline, including the
// carriage return of a file written on Windows.
void chomp(std::string& line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
}

template <typename T>
Read<T> cannotRead(const std::string& what, const std::string& path, int error) {
  return {std::nullopt, "cannot read " + what + path + ": " + std::strerror(error), kExitLocalFile};
}

template <typename T>
Read<T> mistake(std::string message) {
  return {std::nullopt, std::move(message), kExitUsage};
}

// Opens `path` (UTF-8) for reading bytes as they are. Through a path object,
// Windows gets the name in UTF-16 rather than in its code page.
std::ifstream openBytes(const std::string& path) {
  return std::ifstream(std::filesystem::u8path(path), std::ios::binary);
}

// The whole content of an existing file; `what` goes in front of the path in
// the message for one that cannot be read.
Read<std::string> wholeFile(const std::string& path, const std::string& what) {
  std::ifstream file = openBytes(path);
  if (!file) return cannotRead<std::string>(what, path, errno);
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) return cannotRead<std::string>(what, path, errno);
  return {content.str(), "", kExitSuccess};
}

}  // namespace

Read<std::string> passwordFromFile(const std::string& path) {
  if (isDirectory(path))
    return mistake<std::string>("the password file " + path + " is a directory");
  std::ifstream file = openBytes(path);
  if (!file) return cannotRead<std::string>("the password file ", path, errno);
  std::string line;
  std::getline(file, line);
  if (file.bad()) return cannotRead<std::string>("the password file ", path, errno);
  chomp(line);
  if (line.empty())
    return mistake<std::string>("the password file " + path + " has an empty first line");
  return {line, "", kExitSuccess};
}

Read<std::string> passwordFromStdin(const std::string& user, bool named) {
  std::string line;
  if (standardInputIsTerminal()) {
    writeText(stderr, "Password for " + user + ": ");
    line = readLineWithoutEcho();
    // The Enter key was not echoed either.
    writeText(stderr, "\n");
  } else {
    std::getline(std::cin, line);
  }
  chomp(line);
  if (line.empty()) {
    return mistake<std::string>(
        named ? "no password on standard input (--password-file -)"
              : "no password: give --password-file FILE, type it when asked, or pipe it in");
  }
  return {line, "", kExitSuccess};
}

Read<std::string> textFile(const std::string& path, const std::string& placeholder) {
  if (isDirectory(path)) return mistake<std::string>(placeholder + " is a directory: " + path);
  Read<std::string> file = wholeFile(path, "");
  if (!file.value) return file;
  if (file.value->empty()) return mistake<std::string>(placeholder + " is empty: " + path);
  if (file.value->find('\0') != std::string::npos) {
    return mistake<std::string>(path + " holds a NUL byte; an order text cannot");
  }
  return file;
}

Read<std::string> optionalFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::u8path(path), error)) {
    return {std::nullopt, "", kExitSuccess};
  }
  if (isDirectory(path)) return mistake<std::string>(path + " is a directory");
  return wholeFile(path, "");
}

bool isDirectory(const std::string& path) { return directoryExists(path); }

Read<int32_t> localDay(const std::string& text, bool endOfDay) {
  const std::string invalid = "not a date of the form YYYY-MM-DD: " + text;
  if (text.size() != 10) return mistake<int32_t>(invalid);
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 4 || i == 7;
    if (dash ? text[i] != '-' : (text[i] < '0' || text[i] > '9')) return mistake<int32_t>(invalid);
  }
  int year = std::stoi(text.substr(0, 4));
  int month = std::stoi(text.substr(5, 2));
  int day = std::stoi(text.substr(8, 2));
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = endOfDay ? 23 : 0;
  tm.tm_min = endOfDay ? 59 : 0;
  tm.tm_sec = endOfDay ? 59 : 0;
  tm.tm_isdst = -1;  // let the time zone decide whether summer time applies
  int64_t instant = localInstant(&tm);
  // mktime moves an impossible date such as 2026-02-30 into the next month;
  // a changed field means the date does not exist.
  if (instant == -1 || tm.tm_year != year - 1900 || tm.tm_mon != month - 1 || tm.tm_mday != day) {
    return mistake<int32_t>(invalid);
  }
  if (instant < 0 || instant > std::numeric_limits<int32_t>::max()) {
    return mistake<int32_t>("date outside 1970-01-01 .. 2038-01-18: " + text);
  }
  return {static_cast<int32_t>(instant), "", kExitSuccess};
}

}  // namespace tandrel::cli

// The tool's calls to the system it is built for (see platform.h), last so
// that the system's headers touch nothing above.
#ifdef _WIN32
#include "platform_win32.inc"
#else
#include "platform_posix.inc"
#endif
