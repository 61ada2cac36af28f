// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// A host program that ends without ending its session: it logs in with the
// pool (so the refill thread starts and connects at once) and returns from
// main while that thread may be in the middle of a handshake or an exchange.
//
//   exit_with_session MODE DIR RUNS
//     MODE open    the session is simply left open
//     MODE global  the session sits in a global unique_ptr with logout as its
//                  deleter, which ends it while the process exits
//     DIR          the working directory (it receives orders.db)
//     RUNS         how many times the program runs
// The service is localhost:443.
//
// Starting a process, and OpenSSL's first set-up in it, cost far more than
// the rest of the program, so the runs are forked from this one: it logs in
// and out once (the library then has set OpenSSL up, as it would in any
// program, exit handler or not), waits until the threads of the library
// have ended, and forks. Each child is the program on its second login, and
// exit() is what returning from main does. Writes one line per way the runs
// ended ("exit 0: 200", "signal 11: 1") and exits 0 when each run exited 0.
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "tandrel.h"

std::unique_ptr<VexalInterface, decltype(&logout)> session(nullptr, &logout);

namespace {

// The program's main(): 0, or 3 when the login failed.
int programMain(bool global) {
  setServiceHost("localhost");
  setTimeouts(5000, 5000);
  int code = -1;
  VexalInterface* opened = login2("lab01", "secret", &code);
  if (code != 0) return 3;
  if (global) session.reset(opened);
  return 0;
}

std::string ending(int status) {
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

}  // namespace

// Threads of this process alive now.
int threadsAlive() {
  int count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks)) count += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return count;
}

int main(int argc, char** argv) {
  if (argc != 4 || chdir(argv[2]) != 0) return 2;
  // A sanitizer's runtime may start a thread of its own with the first
  // thread of the process: that one stays.
  std::thread([] {}).join();
  const int threadsBefore = threadsAlive();
  int code = -1;
  setServiceHost("localhost");
  logout(login("lab01", "secret", &code));
  if (code != 0) return 3;
  // The lookup ran on a thread of its own, which may still be ending.
  while (threadsAlive() > threadsBefore) usleep(1000);
  const bool global = std::strcmp(argv[1], "global") == 0;
  const int runs = std::atoi(argv[3]);
  std::map<std::string, int> endings;
  // A few runs at once: most of a run is waiting for the service.
  constexpr int kAtOnce = 8;
  int started = 0, running = 0;
  while (started < runs || running > 0) {
    if (started < runs && running < kAtOnce) {
      std::fflush(nullptr);
      pid_t child = fork();
      if (child < 0) return 2;
      if (child == 0) {
        // The library's own lines are not what this is about.
        int quiet = open("/dev/null", O_WRONLY);
        dup2(quiet, 1);
        dup2(quiet, 2);
        std::exit(programMain(global));
      }
      ++started;
      ++running;
      continue;
    }
    int status = 0;
    if (waitpid(-1, &status, 0) < 0) return 2;
    --running;
    ++endings[ending(status)];
  }
  for (const auto& [how, count] : endings) std::printf("%s: %d\n", how.c_str(), count);
  return endings.size() == 1 && endings.count("exit 0") == 1 ? 0 : 1;
}
