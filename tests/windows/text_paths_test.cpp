// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Paths and texts as a Windows program passes them: a path in UTF-8 or in
// the process's ANSI code page reaches the same folder, for a report file as
// for the pool's orders.db (through SQLite, which takes UTF-8 alone), and an
// environment variable comes back whole even when it holds letters that the
// ANSI code page has not.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/utf8.h"
#include "pool/pool_table.h"
#include "reports/report_file.h"

namespace tandrel {
namespace {

std::string encode(UINT codePage, const std::wstring& text) {
  int size = WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr,
                                 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), bytes.data(), size,
                      nullptr, nullptr);
  return bytes;
}

// A fresh folder named `name` under the temporary folder, and its files,
// removed at the end.
class WideFolder {
 public:
  explicit WideFolder(const std::wstring& name) {
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + name + L"-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~WideFolder() {
    for (const wchar_t* file :
         {L"report#1.pdf", L"orders.db", L"orders.db-wal", L"orders.db-shm"}) {
      DeleteFileW((path_ + L"\\" + file).c_str());
    }
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }
  bool holds(const wchar_t* file) const {
    return GetFileAttributesW((path_ + L"\\" + file).c_str()) != INVALID_FILE_ATTRIBUTES;
  }

 private:
  std::wstring path_;
};

// "Résultats" as the two encodings spell it; the test runs in Windows-1252,
// the code page of Western Windows (and of Wine in an English locale).
const std::wstring kFolder = L"R\u00e9sultats";

TEST(WindowsTextPaths, AReportReachesItsFolderInEitherEncoding) {
  ASSERT_EQ(GetACP(), 1252u) << "the ANSI spelling below is Windows-1252's";
  WideFolder folder(kFolder);
  struct Case {
    const char* name;
    UINT codePage;
  } cases[] = {{"UTF-8", CP_UTF8}, {"ANSI code page", CP_ACP}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = encode(c.codePage, folder.path()) + "\\report#1.pdf";
    ASSERT_EQ(writeFileWhole(path, "%PDF"), 0);
    EXPECT_TRUE(folder.holds(L"report#1.pdf"));
    ASSERT_TRUE(DeleteFileW((folder.path() + L"\\report#1.pdf").c_str()));
  }
}

TEST(WindowsTextPaths, AnAnsiPathIsGivenToSqliteAsUtf8) {
  ASSERT_EQ(GetACP(), 1252u);
  WideFolder folder(kFolder);
  const std::string given = encode(CP_ACP, folder.path()) + "\\orders.db";
  ASSERT_FALSE(isUtf8(given));
  EXPECT_EQ(pathAsUtf8(given), encode(CP_UTF8, folder.path()) + "\\orders.db");
  // A path that is UTF-8 already stays as it is.
  EXPECT_EQ(pathAsUtf8(encode(CP_UTF8, folder.path())), encode(CP_UTF8, folder.path()));
  sqlite3* db = openPoolDatabase(given.c_str());
  ASSERT_NE(db, nullptr);
  EXPECT_EQ(createPoolTable(db), "");
  sqlite3_close(db);
  EXPECT_TRUE(folder.holds(L"orders.db"));
}

TEST(WindowsTextPaths, EnvironmentVariablesComeBackWhole) {
  // Cyrillic has no place in Windows-1252: the C runtime's getenv() would
  // give question marks.
  const std::wstring value = L"C:\\\u0416\u0443\u0440\u043d\u0430\u043b \u00e9\\tandrel.log";
  ASSERT_TRUE(SetEnvironmentVariableW(L"TANDREL_TEXT_TEST", value.c_str()));
  EXPECT_EQ(environmentVariable("TANDREL_TEXT_TEST"), encode(CP_UTF8, value));
  // Longer than the first guess at its size.
  const std::wstring longer(300, L'\u00e9');
  ASSERT_TRUE(SetEnvironmentVariableW(L"TANDREL_TEXT_TEST", longer.c_str()));
  EXPECT_EQ(environmentVariable("TANDREL_TEXT_TEST"), encode(CP_UTF8, longer));
  ASSERT_TRUE(SetEnvironmentVariableW(L"TANDREL_TEXT_TEST", nullptr));
  EXPECT_EQ(environmentVariable("TANDREL_TEXT_TEST"), "");
}

}  // namespace
}  // namespace tandrel
