// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
// The substitute laboratory service as a child process of a benchmark, and a
// plain HTTP listener that holds each request for a set time before it
// answers (a pause that a command-line client can be made to sit through).
//
// Both are owned by the benchmark's main thread; the pause listener answers
// on a thread of its own.
#ifndef TANDREL_BENCH_SLOWLINK_LAB_SERVICE_H_
#define TANDREL_BENCH_SLOWLINK_LAB_SERVICE_H_

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace tandrel::bench {

class LabService {
 public:
  // Adds the account `login` with `password` to a new state file in
  // `workDir`, then serves on 127.0.0.1:`port` with the given certificate,
  // closing connections idle for `keepAliveSeconds`. Its log goes to
  // `workDir`/service.log. False (after a line on standard error) when it
  // did not start listening within ten seconds.
  bool start(const std::string& workDir, uint16_t port, const std::string& certFile,
             const std::string& keyFile, int keepAliveSeconds, const std::string& login,
             const std::string& password);
  // Stops the service and waits for it.
  ~LabService();

 private:
  pid_t pid_ = -1;
};

// Answers every request on 127.0.0.1:`port` with "204 No Content" once it
// has held it for `hold`, then closes the connection.
class PauseListener {
 public:
  PauseListener(uint16_t port, std::chrono::milliseconds hold);
  ~PauseListener();
  PauseListener(const PauseListener&) = delete;
  PauseListener& operator=(const PauseListener&) = delete;

  // The URL that pauses.
  std::string url() const;
  // How long requests have been held in all, from the end of the request to
  // the answer.
  std::chrono::duration<double> held() const;

 private:
  void run();

  uint16_t port_;
  std::chrono::milliseconds hold_;
  int listenFd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<long long> heldNs_{0};
  std::thread thread_;
};

}  // namespace tandrel::bench

#endif  // TANDREL_BENCH_SLOWLINK_LAB_SERVICE_H_
