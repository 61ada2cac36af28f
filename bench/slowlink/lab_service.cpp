// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: The libTandrel authors
#include "lab_service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "loopback.h"

namespace tandrel::bench {
namespace {

// Runs `args` with standard input from `input` (a text) and its output into
// `logFile`, and waits for it; true when it exited with 0.
bool runToEnd(const std::vector<std::string>& args, const std::string& input,
              const std::string& logFile) {
  // The pipe carries `input` to the child's standard input. dup2 clears close-on-exec on the copy
  // it makes, so only descriptors 0, 1 and 2 reach the new program.
  int in[2];
  if (pipe2(in, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    // The log is opened for appending, so the account run and the later service both write into
    // the same service.log.
    int log = open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    dup2(in[0], 0);
    dup2(log, 1);
    dup2(log, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // `args[0]` serves as both the program's path and its name. If execv returns, _exit(127) ends
    // the child without running the parent's exit handlers or flushing its buffers.
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  // A short write makes the result false even when the child exits with 0. Closing `in[1]` gives
  // the child end of input.
  bool written = write(in[1], input.data(), input.size()) == static_cast<ssize_t>(input.size());
  close(in[1]);
  int status = 0;
  // waitpid reaps the child, so it does not linger as a zombie.
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return written && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

bool LabService::start(const std::string& workDir, uint16_t port, const std::string& certFile,
                       const std::string& keyFile, int keepAliveSeconds, const std::string& login,
                       const std::string& password) {
  const std::string db = workDir + "/service.db";
  const std::string log = workDir + "/service.log";
  if (!runToEnd({TANDREL_LAB_SERVICE, "--db", db, "--add-account", login}, password + "\n", log)) {
    std::fprintf(stderr, "the service could not add its account (see %s)\n", log.c_str());
    return false;
  }
  pid_ = fork();
  if (pid_ == 0) {
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    dup2(out, 1);
    dup2(out, 2);
    const std::string portText = std::to_string(port);
    const std::string keepAlive = std::to_string(keepAliveSeconds);
    execl(TANDREL_LAB_SERVICE, TANDREL_LAB_SERVICE, "--cert", certFile.c_str(), "--key",
          keyFile.c_str(), "--db", db.c_str(), "--data", TANDREL_SERVICE_DATA, "--port",
          portText.c_str(), "--keep-alive", keepAlive.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // Tries 100 times at 100 ms intervals, about ten seconds in all. It stops early once the child
  // has exited, since WNOHANG reaps it. A failed fork leaves `pid_` negative and skips the loop.
  for (int i = 0; pid_ > 0 && i < 100; ++i) {
    if (test::acceptsConnections(port)) return true;
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
    usleep(100 * 1000);
  }
  std::fprintf(stderr, "the service did not start (see %s)\n", log.c_str());
  return false;
}

LabService::~LabService() {
  // A negative `pid_` means the service was never started, or its fork failed.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

PauseListener::PauseListener(uint16_t port, std::chrono::milliseconds hold)
    : port_(port), hold_(hold) {
  listenFd_ = test::listeningSocket("127.0.0.1", port, 16, false);
  // The constructor throws before the thread starts, so no thread is left to join.
  if (listenFd_ < 0 || pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("the pause listener cannot listen");
  }
  thread_ = std::thread([this] { run(); });
}

PauseListener::~PauseListener() {
  char stop = 's';
  // The byte wakes run()'s poll. If a request is being held, the join waits until that hold ends.
  if (write(wake_[1], &stop, 1) == 1) thread_.join();
  close(listenFd_);
  close(wake_[0]);
  close(wake_[1]);
}

std::string PauseListener::url() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/pause";
}

std::chrono::duration<double> PauseListener::held() const {
  return std::chrono::nanoseconds(heldNs_.load());
}

void PauseListener::run() {
  for (;;) {
    // Connections are served one at a time, so a second request waits behind the first one's hold.
    pollfd fds[2] = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents != 0) return;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string request;
    char buffer[4096];
    // Reads up to the blank line that ends the headers, or until the peer closes or fails. Any
    // body is not read.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t got = recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<size_t>(got));
    }
    // The held time counts from the end of the request, covering both the sleep and the send.
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(hold_);
    // `sizeof - 1` leaves out the array's terminating NUL.
    static const char kAnswer[] = "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    send(fd, kAnswer, sizeof kAnswer - 1, MSG_NOSIGNAL);
    // `heldNs_` is atomic, so held() can read it from another thread without a lock.
    heldNs_ += std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    close(fd);
  }
}

}  // namespace tandrel::bench
