// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "cli_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tandrel::cli::test {

const std::string kPassword = "s3cret-pass";

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string tryHelp(const std::string& message, const std::string& hint) {
  return "tandrel: " + message + "\nTry '" + hint + "'.\n";
}

void CliDirTest::SetUp() {
  char pattern[] = "/tmp/tandrel-cli-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  dir_ = pattern;
  writeFile(dir_ + "/pw", kPassword + "\nnot the password\n");
  writeFile(dir_ + "/pw_empty", "\n" + kPassword + "\n");
  writeFile(dir_ + "/nul.xml", std::string("<request>\0</request>", 20));
  writeFile(dir_ + "/empty.xml", "");
  writeFile(dir_ + "/order.xml",
            "<request><order orderno=\"2612160001\" action=\"add\"/></request>\n");
  std::filesystem::create_directory(dir_ + "/reports");
}

void CliDirTest::TearDown() { std::filesystem::remove_all(dir_); }

std::string CliDirTest::inDir(std::string text) const {
  for (size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at)) {
    text.replace(at, 5, dir_);
  }
  return text;
}

pid_t CliDirTest::start(const Launch& launch) {
  writeFile(dir_ + "/.stdin", launch.input);
  std::filesystem::remove(dir_ + "/.stdout");
  std::vector<std::string> argStrings = {launch.program};
  argStrings.insert(argStrings.end(), launch.args.begin(), launch.args.end());
  std::vector<std::string> envStrings = launch.env;
  std::vector<char*> argv, envp;
  for (std::string& a : argStrings) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string in = dir_ + "/.stdin", err = dir_ + "/.stderr";
  const std::string out = launch.outputPath.empty() ? dir_ + "/.stdout" : launch.outputPath;
  started_ = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int fdIn = launch.inputFd >= 0 ? launch.inputFd : open(in.c_str(), O_RDONLY);
    int fdOut = launch.outputFd >= 0 ? launch.outputFd
                                     : open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int fdErr = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (chdir(dir_.c_str()) != 0 || fdIn < 0 || fdOut < 0 || fdErr < 0 || dup2(fdIn, 0) < 0 ||
        dup2(fdOut, 1) < 0 || dup2(fdErr, 2) < 0) {
      _exit(126);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  return pid;
}

Finished CliDirTest::finish(pid_t pid) {
  Finished run;
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid) {
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    run.signaled = WIFSIGNALED(wstatus);
  }
  run.took = std::chrono::steady_clock::now() - started_;
  run.out = readFile(dir_ + "/.stdout");
  run.err = readFile(dir_ + "/.stderr");
  return run;
}

}  // namespace tandrel::cli::test
