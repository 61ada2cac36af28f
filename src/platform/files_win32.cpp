// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Windows files: handles, FlushFileBuffers, and MoveFileExW, which (unlike
// rename()) replaces an existing file and can write the move through to the
// disk before it returns.
#include "platform/files.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>

namespace tandrel {
namespace {

// The error number of the failed call, never 0: a caller tells success from
// failure by it.
int lastError() {
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

// `path` in UTF-16 for the wide file calls, which take every name a folder
// can have; the narrow ones would read it in the machine's code page. Returns
// false, with the error number in *error, when `path` is not UTF-8.
bool widePath(const std::string& path, std::wstring* wide, int* error) {
  wide->clear();
  if (path.empty()) return true;  // the call that gets it refuses it
  if (path.size() > static_cast<size_t>(INT32_MAX)) {
    *error = ERROR_FILENAME_EXCED_RANGE;
    return false;
  }
  const int length = static_cast<int>(path.size());
  int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, nullptr, 0);
  if (size <= 0) {
    *error = lastError();
    return false;
  }
  wide->resize(static_cast<size_t>(size));
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path.data(), length, &(*wide)[0], size);
  return true;
}

HANDLE handleOf(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

}  // namespace

int createNewFile(const std::string& path, FileHandle* file) {
  int error = 0;
  std::wstring wide;
  if (!widePath(path, &wide, &error)) return error;
  // Handles are binary: no line end is ever converted. Without security
  // attributes the handle is not inherited by programs the process starts.
  HANDLE made = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) return lastError();
  *file = reinterpret_cast<FileHandle>(made);
  return 0;
}

int openFileForAppending(const std::string& path, FileHandle* file) {
  int error = 0;
  std::wstring wide;
  if (!widePath(path, &wide, &error)) return error;
  // Append access alone makes each write land at the end, as O_APPEND does;
  // others may read and append to the file at the same time.
  HANDLE made = CreateFileW(wide.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made == INVALID_HANDLE_VALUE) return lastError();
  *file = reinterpret_cast<FileHandle>(made);
  return 0;
}

int fileExistsError() { return ERROR_FILE_EXISTS; }

int writeToFile(FileHandle file, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), size_t{1} << 30));
    DWORD written = 0;
    if (!WriteFile(handleOf(file), bytes.data(), chunk, &written, nullptr)) return lastError();
    if (written == 0) return ERROR_WRITE_FAULT;  // no progress: never loop on it
    bytes.remove_prefix(written);
  }
  return 0;
}

int syncFile(FileHandle file) { return FlushFileBuffers(handleOf(file)) ? 0 : lastError(); }

int closeFile(FileHandle file) { return CloseHandle(handleOf(file)) ? 0 : lastError(); }

int replaceFile(const std::string& from, const std::string& to) {
  int error = 0;
  std::wstring wideFrom;
  std::wstring wideTo;
  if (!widePath(from, &wideFrom, &error) || !widePath(to, &wideTo, &error)) return error;
  // Write-through: the move has reached the disk when the call returns, which
  // is what syncing the directory does on POSIX systems.
  if (!MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastError();
  }
  return 0;
}

void removeFile(const std::string& path) {
  int error = 0;
  std::wstring wide;
  if (widePath(path, &wide, &error)) DeleteFileW(wide.c_str());
}

int syncDirectoryOf(const std::string&) { return 0; }

unsigned long currentProcessId() { return GetCurrentProcessId(); }

bool isDirectory(const std::string& path) {
  std::wstring wide;
  int error = 0;
  if (path.empty() || !widePath(path, &wide, &error)) return false;
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::string pathInFolder(const std::string& folder, const std::string& file) {
  // "C:" alone is the drive's current folder, which a separator would turn
  // into its root: it takes the name as it is.
  if (folder.empty() || folder.back() == '/' || folder.back() == '\\' || folder.back() == ':') {
    return folder + file;
  }
  return folder + "\\" + file;
}

}  // namespace tandrel
