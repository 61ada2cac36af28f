// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "reports/report_file.h"

#include <atomic>
#include <string>

#include "platform/files.h"

namespace tandrel {
namespace {

// Temporary names carry the process id and a counter, so that two sessions
// writing into one directory at once never pick the same name; creating only
// new files guards against leftovers from an earlier process with the same id.
std::atomic<unsigned> temporaryCounter{0};
constexpr int kNameAttempts = 100;

// The directory part of `path`, with its trailing separator ("" for a name
// in the working directory).
std::string directoryOf(const std::string& path) {
  size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// Creates a new, empty temporary file beside the target. Returns 0 with the
// open file in *file, or the error number.
int createTemporary(const std::string& directory, std::string* name, FileHandle* file) {
  int error = fileExistsError();
  for (int attempt = 0; attempt < kNameAttempts && error == fileExistsError(); ++attempt) {
    *name = directory + ".report-" + std::to_string(currentProcessId()) + "-" +
            std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
    error = createNewFile(*name, file);
  }
  return error;
}

// Whether `stem` (a name before its first dot) names a Windows device:
// Windows ignores the case and any blanks after the name.
bool isDeviceName(std::string_view stem) {
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string upper(stem);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) {
    return false;
  }
  std::string_view digit = std::string_view(upper).substr(3);
  // A digit, or the superscripts one, two and three in UTF-8.
  return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" ||
         digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

}  // namespace

const char* reportIdProblem(std::string_view reportId) {
  if (reportId.find_first_of("/\\") != std::string_view::npos) {
    return "the report id holds \"/\" or \"\\\", which would lead out of the directory";
  }
  if (reportId.find(':') != std::string_view::npos) {
    return "the report id holds \":\", which on Windows names a drive or a hidden data stream";
  }
  for (char c : reportId) {
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) return "the report id holds a control character";
  }
  if (isDeviceName(reportId.substr(0, reportId.find('.')))) {
    return "the report id is the name of a Windows device (CON, PRN, AUX, NUL, COM1, LPT1 and "
           "the like)";
  }
  if (!reportId.empty() && (reportId.back() == '.' || reportId.back() == ' ')) {
    return "the report id ends in a dot or a blank, which Windows drops from file names";
  }
  return nullptr;
}

int writeFileWhole(const std::string& path, std::string_view bytes) {
  std::string temporary;
  FileHandle file = -1;
  int error = createTemporary(directoryOf(path), &temporary, &file);
  if (error != 0) return error;
  error = writeToFile(file, bytes);
  // The bytes reach the disk before the name does, so that after a crash the
  // name holds the old report or the new one, never an empty file.
  if (error == 0) error = syncFile(file);
  int closed = closeFile(file);
  if (error == 0) error = closed;
  if (error == 0) error = replaceFile(temporary, path);
  if (error != 0) {
    removeFile(temporary);
    return error;
  }
  return syncDirectoryOf(path);
}

}  // namespace tandrel
