// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "reports/report_file.h"

#include <atomic>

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

}  // namespace

bool staysInDirectory(std::string_view reportId) {
  return reportId.find_first_of("/\\") == std::string_view::npos;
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
