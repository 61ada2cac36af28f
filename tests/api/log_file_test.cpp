// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// TANDREL_LOG=FILE: every line, debug lines included, appended to FILE with
// the time and the thread, beside the console; a file that cannot be opened
// is reported once on standard error and otherwise ignored.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "session_fixture.h"
#include "tandrel.h"
#include "temp_files.h"

namespace {

using tandrel::test::http;
using tandrel::test::loginOk;
using tandrel::test::TestPeer;
using tandrel::test::Text;

// The variable is read at the library's first line, so it is set before
// any test runs.
class LogFileEnvironment : public testing::Environment {
 public:
  // A death test's fresh process keeps the variable it inherited.
  void SetUp() override { setenv("TANDREL_LOG", path().c_str(), 0); }
  static std::string path() {
    static const std::string file = [] {
      const char* inherited = std::getenv("TANDREL_LOG");
      if (inherited != nullptr) return std::string(inherited);
      static tandrel::test::TempDir dir;
      return dir.path() + "/tandrel.log";
    }();
    return file;
  }
};

testing::Environment* const kEnvironment =
    testing::AddGlobalTestEnvironment(new LogFileEnvironment);

std::vector<std::string> fileLines() {
  std::vector<std::string> lines;
  std::istringstream in(tandrel::test::readBytes(LogFileEnvironment::path()));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(LogFile, HoldsEveryLineWithTimeAndThreadBesideTheConsole) {
  TestPeer peer;
  peer.script({loginOk(), http(200, "<orderno>2612160001</orderno>")});
  tandrel::test::Output output = tandrel::test::captureOutput([&] {
    ASSERT_EQ(setServiceHost("localhost:1"), 0);
    int code = -1;
    logout(login("lab01", "secret", &code));
    ASSERT_EQ(setServiceHost("localhost"), 0);
    VexalInterface* session = login("lab01", "secret", &code);
    Text number(GetFreeOrders(session, 1, &code));
    logout(session);
  });
  // The console is as without the file.
  EXPECT_EQ(output.err, "Connect failed: 111 Connection refused.\n");
  std::vector<std::string> lines = fileLines();
  ASSERT_GE(lines.size(), 4u);
  const std::string stamp =
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z thread [0-9]+ ";
  const std::string debug = stamp + "debug: ";
  EXPECT_THAT(lines[0],
              testing::ContainsRegex("^" + stamp + "stderr: Connect failed: 111 Connection refused\\.$"));
  EXPECT_THAT(lines[1], testing::ContainsRegex("^" + debug +
                                               "POST /login\\.php -> 302, [0-9]+ bytes out, "
                                               "[0-9]+ bytes in, [0-9]+ ms, localhost:443, new "
                                               "connection$"));
  EXPECT_THAT(lines[2], testing::ContainsRegex("^" + stamp + "stdout: Try to get 1 foldernos$"));
  EXPECT_THAT(lines[3], testing::ContainsRegex("^" + debug +
                                               "GET /plugins/index\\.php\\?act=free-orders&n=1 "
                                               "-> 200, .* open connection$"));
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("secret"), std::string::npos) << line;
    EXPECT_EQ(line.find(tandrel::test::kCookie), std::string::npos) << line;
  }
}

// Run in a fresh process, since the variable is read only once.
TEST(LogFileDeathTest, AFileThatCannotBeOpenedIsReportedOnceAndIgnored) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        setenv("TANDREL_LOG", "/no-such-directory/tandrel.log", 1);
        setServiceHost("localhost:1");
        int code = -1;
        logout(login("lab01", "secret", &code));
        logout(login("lab01", "secret", &code));
        std::exit(code == ERROR_CONNECT ? 0 : 1);
      },
      testing::ExitedWithCode(0),
      testing::Eq("TANDREL_LOG: cannot open /no-such-directory/tandrel.log: No such file or "
                  "directory; no log file is written\n"
                  "Connect failed: 111 Connection refused.\n"
                  "Connect failed: 111 Connection refused.\n"));
}

}  // namespace
