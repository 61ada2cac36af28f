// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Report files as Windows treats them: the bytes land exactly as received
// (no line-end conversion, no end-of-file character), an existing report is
// replaced in one step, folder names outside ASCII work, and a file that
// cannot be created gives the thread's last-error value (3 for a missing
// folder, 5 for access denied), as callers have always been told.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "reports/report_file.h"

namespace tandrel {
namespace {

// UTF-8 to the wide text that Windows' file calls take.
std::wstring wide(const std::string& text) {
  int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                   nullptr, 0);
  std::wstring result(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(),
                      length);
  return result;
}

// The whole file, read in binary, or "<missing>".
std::string contents(const std::string& path) {
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
  CloseHandle(file);
  return bytes;
}

// A fresh folder under the temporary folder, removed with what it holds.
class Folder {
 public:
  explicit Folder(const std::string& name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    char utf8[MAX_PATH * 4];
    WideCharToMultiByte(CP_UTF8, 0, base, -1, utf8, sizeof utf8, nullptr, nullptr);
    path_ = std::string(utf8) + name + "-" + std::to_string(GetCurrentProcessId());
    CreateDirectoryW(wide(path_).c_str(), nullptr);
  }
  ~Folder() {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(wide(path_ + "\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring full = wide(path_) + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
          RemoveDirectoryW(full.c_str());
        } else {
          DeleteFileW(full.c_str());
        }
      } while (FindNextFileW(search, &found));
      FindClose(search);
    }
    RemoveDirectoryW(wide(path_).c_str());
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Every byte a PDF may hold, the ones text mode would change above all.
std::string awkwardBytes() {
  std::string bytes = "%PDF-1.4\n\r\n\x1a\r\r\n";
  for (int c = 0; c < 256; ++c) bytes += static_cast<char>(c);
  return bytes + "\n%%EOF\n";
}

TEST(WindowsReportFile, BytesLandExactly) {
  Folder folder("tandrel-bytes");
  const std::string path = folder.path() + "\\report#1.pdf";
  ASSERT_EQ(writeFileWhole(path, awkwardBytes()), 0);
  EXPECT_EQ(contents(path), awkwardBytes());
}

TEST(WindowsReportFile, AnExistingReportIsReplacedWhole) {
  Folder folder("tandrel-replace");
  const std::string path = folder.path() + "\\report#1.pdf";
  ASSERT_EQ(writeFileWhole(path, std::string(10000, 'a')), 0);
  ASSERT_EQ(writeFileWhole(path, "short"), 0);
  EXPECT_EQ(contents(path), "short");
  // Nothing is left beside it: no temporary file.
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(wide(folder.path() + "\\*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int files = 0;
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) ++files;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(files, 1);
}

TEST(WindowsReportFile, AFolderNamedOutsideAscii) {
  Folder folder("R\xC3\xA9sultats \xE6\xA3\x80\xE6\x9F\xBB");
  const std::string path = folder.path() + "\\report#\xC3\xA9.pdf";
  ASSERT_EQ(writeFileWhole(path, "%PDF"), 0);
  EXPECT_EQ(contents(path), "%PDF");
}

TEST(WindowsReportFile, FailuresGiveTheLastErrorValue) {
  Folder folder("tandrel-failures");
  // A folder where the report should go.
  const std::string taken = folder.path() + "\\report#1.pdf";
  ASSERT_TRUE(CreateDirectoryW(wide(taken).c_str(), nullptr));
  struct Case {
    const char* name;
    std::string path;
    int error;
  } cases[] = {
      {"missing folder", folder.path() + "\\no-such-folder\\report#1.pdf",
       ERROR_PATH_NOT_FOUND},
      {"a folder stands at the report's name", taken, ERROR_ACCESS_DENIED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(writeFileWhole(c.path, "%PDF"), c.error);
  }
}

}  // namespace
}  // namespace tandrel
