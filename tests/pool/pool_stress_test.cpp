// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// Many takers on one orders.db: four processes, each with pool sessions on
// three threads, take numbers while their refill threads keep storing more.
// Every number handed out must be unique, and every number stored must be
// either handed out or still in the file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "pool_fixture.h"
#include "tandrel.h"

extern char** environ;

namespace tandrel::test {
namespace {

constexpr int kProcesses = 4;
constexpr int kThreadsPerProcess = 3;
constexpr int kTakesPerThread = 1000;
// Long enough for every refill thread to run a second cycle (they run every
// 10 seconds) while numbers are still being taken.
constexpr auto kMinimumRun = std::chrono::seconds(13);
constexpr char kChildOutput[] = "TANDREL_POOL_STRESS_OUTPUT";

// One child process: takes numbers on several pool sessions and writes them,
// one per line, to the file its parent named.
TEST(PoolStress, Child) {
  const char* output = std::getenv(kChildOutput);
  if (output == nullptr) GTEST_SKIP() << "runs only as a child of PoolStress.ManyProcesses";
  std::mutex mutex;
  std::vector<std::string> taken;
  std::atomic<int> failures{0};
  auto start = std::chrono::steady_clock::now();
  auto worker = [&] {
    int code = -1;
    VexalInterface* session = login2(kLogin.c_str(), kPassword.c_str(), &code);
    if (code != 0) ++failures;
    std::vector<std::string> mine;
    while (static_cast<int>(mine.size()) < kTakesPerThread) {
      char* number = GetNextOrder(session, &code);
      if (code == 0 && number != nullptr) {
        mine.emplace_back(number);
      } else {
        ++failures;
      }
      FreeString(number);
      // Spread the takes over the run so that refills happen among them.
      auto due = start + kMinimumRun * mine.size() / kTakesPerThread;
      std::this_thread::sleep_until(due);
    }
    logout(session);
    std::lock_guard<std::mutex> lock(mutex);
    taken.insert(taken.end(), mine.begin(), mine.end());
  };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreadsPerProcess; ++i) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  std::ofstream file(output);
  for (const std::string& n : taken) file << n << "\n";
}

// On a memory file system when there is one: the test is about who gets
// which number, and a disk's sync time would decide how many takes fit
// between two refills.
class PoolStressTest : public PoolTest {
 protected:
  void SetUp() override {
    if (std::filesystem::is_directory("/dev/shm")) setenv("TMPDIR", "/dev/shm", 1);
    PoolTest::SetUp();
  }
};

TEST_F(PoolStressTest, ManyProcessesNeverShareANumber) {
  TestPeer peer;
  std::set<std::string> issued;
  long long next = 5000000000;
  std::vector<std::chrono::steady_clock::time_point> batches;
  peer.handle([&](const Received& r) {
    if (isLogin(r)) return loginOk();
    for (int n : {1, 500}) {
      if (!asksFor(r, n)) continue;
      if (n == 500) batches.push_back(std::chrono::steady_clock::now());
      std::vector<std::string> numbers = numbersFrom(next, n);
      next += n;
      issued.insert(numbers.begin(), numbers.end());
      return http(200, freeOrdersAnswer(numbers));
    }
    return logoutOk();
  });

  std::vector<pid_t> children;
  for (int i = 0; i < kProcesses; ++i) {
    std::string outputVar = std::string(kChildOutput) + "=" + (dir_ / std::to_string(i)).string();
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    env.push_back(outputVar);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=PoolStress.Child";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The children's progress lines would only bury the verdict.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  }

  std::vector<std::string> handedOut;
  for (int i = 0; i < kProcesses; ++i) {
    std::ifstream file(dir_ / std::to_string(i));
    for (std::string line; std::getline(file, line);) handedOut.push_back(line);
  }
  ASSERT_EQ(handedOut.size(), static_cast<size_t>(kProcesses * kThreadsPerProcess * kTakesPerThread));
  std::set<std::string> unique(handedOut.begin(), handedOut.end());
  EXPECT_EQ(unique.size(), handedOut.size()) << "a number was handed out twice";

  std::vector<std::string> left = stored();
  std::set<std::string> accounted = unique;
  for (const std::string& n : left) {
    EXPECT_TRUE(accounted.insert(n).second) << n << " was handed out and is still stored";
  }
  peer.waitForQuiet();
  std::vector<std::string> lost;
  std::set_difference(issued.begin(), issued.end(), accounted.begin(), accounted.end(),
                      std::back_inserter(lost));
  EXPECT_TRUE(lost.empty()) << lost.size() << " numbers the service gave are neither handed out "
                            << "nor stored, the first " << lost.front();
  EXPECT_EQ(accounted.size(), issued.size()) << "numbers handed out that the service never gave";
  // Refills ran again among the takes, not only when the sessions started.
  ASSERT_FALSE(batches.empty());
  EXPECT_GT(batches.back() - batches.front(), std::chrono::seconds(5));
}

}  // namespace
}  // namespace tandrel::test
