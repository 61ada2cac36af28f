// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A program that returns from main with a pool session still open, left open
// or in a global unique_ptr with logout as its deleter, ends cleanly: the
// refill thread may be in a handshake or an exchange while the process
// exits, and nothing it uses is torn down under it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "pool/pool_fixture.h"
#include "session_fixture.h"
#include "temp_files.h"

namespace tandrel {
namespace {

// What the program of lifetime/exit_with_session.cpp reports after `runs`
// runs in `mode`.
std::string runPrograms(const std::string& mode, const std::string& dir, int runs) {
  // The program leaks its session on purpose; only a crash matters here.
  std::string command = "ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" " +
                        std::string(EXIT_WITH_SESSION) + " " + mode + " " + dir + " " +
                        std::to_string(runs);
  FILE* program = popen(command.c_str(), "r");
  if (program == nullptr) return "not started";
  std::string report;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, program) != nullptr) report += buffer;
  int status = pclose(program);
  return report + "status " + std::to_string(status);
}

TEST(ProcessExit, ReturningWithAPoolSessionOpenNeverCrashes) {
  test::TestPeer peer;
  peer.handle([](const test::Received& r) {
    if (test::isLogin(r)) return test::loginOk();
    if (test::asksFor(r, 500)) {
      return test::http(200, test::freeOrdersAnswer(test::numbersFrom(2612160000, 500)));
    }
    return test::logoutOk();
  });
  constexpr int kRuns = 100;
  for (const char* mode : {"open", "global"}) {
    SCOPED_TRACE(mode);
    // The pool's database syncs every commit: on a disk, the runs would
    // mostly wait for that.
    test::TempDir dir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
    size_t before = peer.received().size();
    EXPECT_EQ(runPrograms(mode, dir.path(), kRuns), "exit 0: " + std::to_string(kRuns) + "\nstatus 0");
    // Every run logged in.
    EXPECT_GE(peer.received().size() - before, static_cast<size_t>(kRuns));
  }
}

}  // namespace
}  // namespace tandrel
