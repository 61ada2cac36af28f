// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Runs the real tandrel program for the client's tests (or another program
// the tests check its documents with): in a fresh folder, with exactly the
// environment and standard input a case gives, keeping its exit status,
// standard output and standard error whole.
#ifndef TANDREL_CLI_CLI_RUNNER_H_
#define TANDREL_CLI_CLI_RUNNER_H_

#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tandrel::cli::test {

struct Finished {
  int status = -1;  // the exit status, or 128 + the signal that ended it
  bool signaled = false;
  std::string out;
  std::string err;
  std::chrono::steady_clock::duration took{};
};

struct Launch {
  std::vector<std::string> args;
  std::vector<std::string> env;  // the whole environment
  std::string input;             // standard input, from a file (never a terminal)
  int inputFd = -1;              // instead of `input`, e.g. a terminal's
  std::string outputPath;        // standard output goes here instead of a file kept
  std::string program = TANDREL_CLI;
  int outputFd = -1;  // instead of a file, e.g. a pipe's writing end; `out` stays empty
};

// The password every case's password file starts with; no output may show it.
extern const std::string kPassword;

// Each case runs in a fresh folder (dir()) holding: pw (the password, then a
// second line), pw_empty (an empty first line), nul.xml (a NUL byte),
// empty.xml (nothing), order.xml (an order text) and the folder reports/.
class CliDirTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  const std::string& dir() const { return dir_; }
  // Starts the program in dir(); finish() waits for it.
  pid_t start(const Launch& launch);
  Finished finish(pid_t pid);
  Finished run(const Launch& launch) { return finish(start(launch)); }
  // Replaces "@DIR@" in `text` with dir().
  std::string inDir(std::string text) const;

 private:
  std::string dir_;
  std::chrono::steady_clock::time_point started_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);

// What the program says for a mistake on the command line.
std::string tryHelp(const std::string& message, const std::string& hint = "tandrel --help");

}  // namespace tandrel::cli::test

#endif  // TANDREL_CLI_CLI_RUNNER_H_
