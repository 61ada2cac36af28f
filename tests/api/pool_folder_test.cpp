// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// ::setPoolFolder(): where pool sessions opened afterwards keep orders.db, a
// separator at the folder's end or not; a folder that does not exist is
// refused and the setting stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "pool/pool_fixture.h"
#include "tandrel.h"
#include "temp_files.h"

namespace tandrel::test {
namespace {

using PoolFolder = PoolTest;

TEST_F(PoolFolder, PoolSessionsOpenedAfterItKeepTheirFileThere) {
  TestPeer peer;
  IssuingService issuing({{kLogin, 2612160000}});
  peer.handle(issuing.handler());
  TempDir elsewhere("/dev/shm");
  std::filesystem::create_directory(dir_ / "sub");
  writeBytes((dir_ / "a-file").string(), "not a folder");
  const std::string absolute = elsewhere.path();
  const std::string withSeparator = absolute + "/";

  const struct {
    const char* name;
    const char* folder;
    int code;
    std::string file;  // where the next pool session's orders.db lands
  } cases[] = {
      {"an absolute folder", absolute.c_str(), 0, absolute + "/orders.db"},
      {"a folder that does not exist: the last one stays", "/nonexistent/lab",
       ERROR_INVALID_ARGUMENT, absolute + "/orders.db"},
      {"a file is no folder", "a-file", ERROR_INVALID_ARGUMENT, absolute + "/orders.db"},
      {"with a separator at its end", withSeparator.c_str(), 0, absolute + "/orders.db"},
      {"null: the working directory", nullptr, 0, (dir_ / "orders.db").string()},
      {"a relative folder", "sub", 0, (dir_ / "sub" / "orders.db").string()},
      {"empty: the working directory", "", 0, (dir_ / "orders.db").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(::setPoolFolder(c.folder), c.code);
    for (const char* file : {"orders.db", "sub/orders.db"}) std::filesystem::remove(dir_ / file);
    std::filesystem::remove(absolute + "/orders.db");
    int code = -1;
    Output output = captureOutput([&] {
      VexalInterface* session = login2(kLogin.c_str(), kPassword.c_str(), &code);
      EXPECT_TRUE(std::filesystem::exists(c.file));
      logout(session);
    });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(output.out.find("orders.db"), std::string::npos);
    for (const std::string& other :
         {(dir_ / "orders.db").string(), (dir_ / "sub" / "orders.db").string(),
          absolute + "/orders.db"}) {
      if (other != c.file) {
        EXPECT_FALSE(std::filesystem::exists(other)) << other;
      }
    }
  }
  ::setPoolFolder(nullptr);
}

}  // namespace
}  // namespace tandrel::test
